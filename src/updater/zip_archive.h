// Unpacking an update archive into a working folder, refusing every entry that would land
// outside it and archives that unpack to more than a set size.
#pragma once

#include <cstdint>
#include <expected>

#include "system/path.h"
#include "updater/error.h"

namespace kestol::updater {

// Extracts every entry of the zip archive `archive` into `folder`, which exists. Before anything
// is written the whole archive is checked: an entry whose name is absolute, starts with a drive,
// holds a ".." segment or a ":", or a link that points outside `folder`, refuses the archive, and
// so does a total size above `max_total_size`. The sizes are checked again as the data is read.
std::expected<void, Error> extract_zip(const system::Path& archive, const system::Path& folder,
                                       std::uint64_t max_total_size);

}  // namespace kestol::updater
