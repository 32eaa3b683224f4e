// The hand-off payload of a later copy: any bytes, read as either format or an unknown one,
// give no hand-off or one that, written in the current format and read again, is the same; read
// as the format with the launch's startup, likewise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "single_instance/payload.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestol::single_instance;
  using kestol::text::utf16_to_utf8_lossy;
  using kestol::text::utf8_lossy;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the format the sender announces: current, pipe-separated or another.
  std::uint64_t format = FORMAT_CURRENT;
  if (!bytes.empty()) {
    static constexpr std::uint64_t kFormats[] = {FORMAT_CURRENT, FORMAT_PIPE_SEPARATED, 0, 1544};
    format = kFormats[static_cast<unsigned char>(bytes.front()) % 4];
    bytes.remove_prefix(1);
  }
  auto handoff = read_payload(format, bytes);
  if (format != FORMAT_CURRENT && format != FORMAT_PIPE_SEPARATED) {
    if (handoff) kestol::fuzz::finding("a payload of an unknown format was read");
    return 0;
  }
  if (!handoff) return 0;
  const std::string written = write_payload(handoff->working_folder, handoff->arguments);
  auto again = read_payload(FORMAT_CURRENT, written);
  if (!again || *again != *handoff)
    kestol::fuzz::finding("the hand-off changed on the way", written);

  // The same bytes as a hand-off with the launch's startup: what is read can be carried, and
  // reads back the same once written.
  if (auto started = read_startup_payload(bytes)) {
    if (!carries_startup_text(started->startup.startup_id) ||
        !carries_startup_text(started->startup.activation_token))
      kestol::fuzz::finding("a startup value that cannot be carried was read");
    const std::string rewritten = write_startup_payload(
        started->startup, write_payload(started->working_folder, started->arguments));
    if (read_startup_payload(rewritten) != started)
      kestol::fuzz::finding("the hand-off with its startup changed on the way", rewritten);
  }

  const std::string lossy = utf8_lossy(bytes);
  if (utf8_lossy(lossy) != lossy) kestol::fuzz::finding("utf8_lossy left an ill-formed sequence");
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  const std::string narrow = utf16_to_utf8_lossy(wide);
  if (utf8_lossy(narrow) != narrow)
    kestol::fuzz::finding("utf16_to_utf8_lossy made ill-formed UTF-8");
  return 0;
}
