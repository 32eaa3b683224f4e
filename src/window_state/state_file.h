// The placement file: its strict reader, its writer, and how it is replaced on disk. Reading and
// writing work on text only, so that they can be checked and fuzzed without any file.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "system/path.h"
#include "window_state/record.h"

namespace kestol::window_state {

// Parses the placement file's text. The whole text must be one JSON object whose members are
// records; every record holds all ten keys with values of their types and ranges, none of them
// twice; other keys in a record are skipped with their values; only white space may follow. Any
// breach answers an error and no table.
std::expected<PlacementTable, std::string> read_table(std::string_view text);

// The table in the file's layout: two spaces per level, keys in the record's order, "{}" for an
// empty table, no line break at the end.
std::string write_table(const PlacementTable& table);

// The steps of replacing a file that can fail. Tests break one of them to check that a failure
// at any point leaves the old file as it was.
struct FileSteps {
  // Writes up to `size` bytes and answers how many it wrote; fewer means an error.
  std::function<size_t(std::FILE*, const char*, size_t size)> write;
  // Flushes the stream and asks the system to put the file's bytes on the disk.
  std::function<bool(std::FILE*)> sync;
  std::function<void(const system::Path& from, const system::Path& to, std::error_code&)> rename;
  static FileSteps system();
};

// Replaces `target` with `contents` so that a reader (or the next run, after a crash or a full
// disk) finds either the old file or the new one whole: the contents go to a temporary file in
// the same folder, reach the disk, and only then take the old file's name.
std::expected<void, std::string> replace_file(const system::Path& target, std::string_view contents,
                                              const FileSteps& steps = FileSteps::system());

// The table in the file at `path`; an error when it cannot be read or breaks the reading rules.
std::expected<PlacementTable, std::string> load_table(const system::Path& path);

// Creates the file's folder as needed and replaces the file with the table.
std::expected<void, std::string> save_table(const system::Path& path, const PlacementTable& table,
                                            const FileSteps& steps = FileSteps::system());

}  // namespace kestol::window_state
