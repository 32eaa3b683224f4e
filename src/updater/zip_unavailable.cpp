// A build made without libzip (the Windows build where no libzip for mingw-w64 is at hand)
// refuses zip packages with a plain reason; executables and MSI packages install as usual.
#include "updater/zip_archive.h"

namespace kestol::updater {

std::expected<void, Error> extract_zip(const std::filesystem::path&, const std::filesystem::path&,
                                       std::uint64_t) {
  return std::unexpected(
      Error{"this build cannot unpack zip update packages: it was made without libzip"});
}

}  // namespace kestol::updater
