/*
 * Unpacks a zip update archive into an existing folder in two passes. extract_zip opens the
 * archive through a table of libzip functions that is loaded once per process. Extraction::check
 * then reads every entry's name, Unix type and declared size, and refuses the whole archive before
 * anything is written. Only if that succeeds does Extraction::extract create each entry in archive
 * order. Folders are made on demand below the target, nothing is written over an existing path or
 * through a non-folder, and read() counts the real bytes against each entry's declared size and
 * against a running total kept across both passes.
 */
#include "updater/zip_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/files.h"
#include "updater/install.h"
#include "updater/runtime_library.h"

namespace kestol::updater {
namespace {

using system::Path;

// Message templates for fmt::format; each `{}` takes an entry name or index, a libzip or system
// error text, or the size cap.
constexpr std::string_view OPEN_FAILED = "could not open the update archive: {}";
constexpr std::string_view READ_FAILED = "could not read `{}` from the update archive: {}";
constexpr std::string_view WRITE_FAILED = "could not write `{}` from the update archive: {}";
constexpr std::string_view OUTSIDE =
    "the update archive's entry `{}` would land outside its folder";
constexpr std::string_view LINK_OUTSIDE =
    "the update archive's link `{}` points outside its folder";
constexpr std::string_view THROUGH_LINK =
    "the update archive's entry `{}` would be written through a link or over another entry";
constexpr std::string_view TOO_LARGE = "the update archive unpacks to more than {} bytes";
constexpr std::string_view SIZE_MISMATCH =
    "the update archive's entry `{}` holds more bytes than it declares";

// Unix file types in the upper half of an entry's external attributes.
constexpr std::uint32_t TYPE_MASK = 0170000;
// Compared against the masked type bits, so a regular file, a socket or any other Unix type is
// treated as a plain file unless its name ends in a separator.
constexpr std::uint32_t TYPE_LINK = 0120000;
constexpr std::uint32_t TYPE_DIRECTORY = 0040000;
// A link's target is a short path; anything longer is not a link we would make.
constexpr std::uint64_t MAX_LINK_TARGET = 4096;

// The functions used of libzip. Linux builds load the system's copy with the first archive, not
// with the program (it brings a cryptography library along); Windows builds link a copy of
// their own.
struct Zip {
  // Each pointer has the exact type of the libzip function it is bound to, so calls through zip()
  // type-check as direct calls would; all start null until bound.
  decltype(&::zip_open) zip_open = nullptr;
  decltype(&::zip_discard) zip_discard = nullptr;
  decltype(&::zip_fclose) zip_fclose = nullptr;
  decltype(&::zip_fopen_index) zip_fopen_index = nullptr;
  decltype(&::zip_fread) zip_fread = nullptr;
  decltype(&::zip_get_num_entries) zip_get_num_entries = nullptr;
  decltype(&::zip_stat_init) zip_stat_init = nullptr;
  decltype(&::zip_stat_index) zip_stat_index = nullptr;
  decltype(&::zip_file_get_external_attributes) zip_file_get_external_attributes = nullptr;
  decltype(&::zip_file_strerror) zip_file_strerror = nullptr;
  decltype(&::zip_strerror) zip_strerror = nullptr;
  decltype(&::zip_error_init_with_code) zip_error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
  decltype(&::zip_error_fini) zip_error_fini = nullptr;
};

std::expected<Zip, Error> load_zip() {
#ifdef _WIN32
  // The addresses of the linked functions, in the same order as the fields of Zip.
  return Zip{&::zip_open,           &::zip_discard,    &::zip_fclose,
             &::zip_fopen_index,    &::zip_fread,      &::zip_get_num_entries,
             &::zip_stat_init,      &::zip_stat_index, &::zip_file_get_external_attributes,
             &::zip_file_strerror,  &::zip_strerror,   &::zip_error_init_with_code,
             &::zip_error_strerror, &::zip_error_fini};
#else
  // Only a library under this exact soname is opened; if it cannot be opened, its error is
  // returned.
  auto library = RuntimeLibrary::open("libzip.so.4");
  if (!library) return std::unexpected(library.error());
  Zip api;
  // The initializer list is built before the loop runs, so every bind is attempted and the loop
  // then returns the first failure in list order.
  for (auto bound : {
           library->bind("zip_open", api.zip_open),
           library->bind("zip_discard", api.zip_discard),
           library->bind("zip_fclose", api.zip_fclose),
           library->bind("zip_fopen_index", api.zip_fopen_index),
           library->bind("zip_fread", api.zip_fread),
           library->bind("zip_get_num_entries", api.zip_get_num_entries),
           library->bind("zip_stat_init", api.zip_stat_init),
           library->bind("zip_stat_index", api.zip_stat_index),
           library->bind("zip_file_get_external_attributes", api.zip_file_get_external_attributes),
           library->bind("zip_file_strerror", api.zip_file_strerror),
           library->bind("zip_strerror", api.zip_strerror),
           library->bind("zip_error_init_with_code", api.zip_error_init_with_code),
           library->bind("zip_error_strerror", api.zip_error_strerror),
           library->bind("zip_error_fini", api.zip_error_fini),
       }) {
    if (!bound) return std::unexpected(bound.error());
  }
  return api;
#endif
}

// Loaded by the first archive; a failure stays the answer for every later one.
const std::expected<Zip, Error>& zip_library() {
  // A function-local static is initialised once, even when several threads arrive together, so
  // every later call returns the same stored result, success or failure.
  static const std::expected<Zip, Error> library = [] {
    auto loaded = load_zip();
    // Wraps the loader's error in text that names the zip reader, so the user sees which component
    // failed to load.
    if (!loaded)
      return std::expected<Zip, Error>(
          std::unexpected(Error{library_failure_text("the zip reader", loaded.error())}));
    return loaded;
  }();
  return library;
}

// Only asked for once the library has loaded.
const Zip& zip() { return *zip_library(); }

// These deleters call through the loaded table, so they may only run after zip_library() has
// succeeded, which extract_zip checks before any Archive exists; zip_discard closes without
// writing anything back.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip().zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip().zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

enum class EntryType { File, Directory, Link };

// One entry as check() accepted it. `size` is the declared uncompressed size, 0 when libzip
// reports none, and `link_target` is filled only for links.
struct Entry {
  zip_uint64_t index;
  std::string name;
  std::vector<std::string> segments;  // the relative path, without "." and empty segments
  EntryType type;
  std::uint64_t size;
  std::string link_target;
};

// Splits on either separator and keeps empty segments: "a//b/" gives "a", "", "b", "", and an
// empty path gives one empty segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      segments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  segments.push_back(std::move(current));
  return segments;
}

// The segments of a relative path that stays below its folder, or nothing. Both "/" and "\"
// separate, since the folder may be on Windows; ":" names a drive or a stream there.
std::optional<std::vector<std::string>> relative_segments(std::string_view name) {
  // A leading separator makes the name absolute. A colon anywhere refuses it, not only one after a
  // drive letter.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> kept;
  for (std::string& segment : split_path(name)) {
    // Any ".." is refused outright rather than resolved, so "a/../b" fails even though it would
    // stay inside.
    if (segment == "..") return std::nullopt;
    // Empty and "." segments are dropped, so "./" yields an empty list, which check() accepts only
    // for folders.
    if (segment.empty() || segment == ".") continue;
    kept.push_back(std::move(segment));
  }
  return kept;
}

// A link's target stays inside when it is relative, climbs with ".." only at its start and no
// higher than the link's own folder, and then only descends. Every link is checked this way as
// it is made and nothing is written through a link, so following any chain of them stays inside.
bool link_stays_inside(const Entry& link, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  if (target.find(':') != std::string_view::npos) return false;
  // The link's own folder is its segments minus the last; check() ensures a link has at least one
  // segment. For a link "a/b/l" the depth is 2, so "../../x" passes, "../../../x" fails, and
  // "x/../y" fails because a ".." follows a descent.
  std::size_t depth = link.segments.size() - 1;
  bool descending = false;
  for (const std::string& segment : split_path(target)) {
    if (segment == "..") {
      if (descending || depth == 0) return false;
      --depth;
    } else if (!segment.empty() && segment != ".") {
      descending = true;
    }
  }
  return true;
}

std::string archive_error(zip_t* archive) { return zip().zip_strerror(archive); }

// Creates the folders of `segments` below `root`, refusing to pass through a link.
std::expected<Path, Error> make_folders(const Path& root, std::span<const std::string> segments,
                                        const std::string& name) {
  Path path = root;
  for (const std::string& segment : segments) {
    path /= system::from_utf8(segment);
    std::error_code error;
    auto type = system::entry_type(path, error);
    if (type == system::EntryType::None) {
      // A false return without an error code is not treated as a failure.
      if (!system::create_directory(path, error) && error)
        return std::unexpected(Error{fmt::format(WRITE_FAILED, name, error.message())});
    } else if (type != system::EntryType::Directory) {
      return std::unexpected(Error{fmt::format(THROUGH_LINK, name)});
    }
  }
  return path;
}

// Carries the open archive, a reference to the target folder and the byte cap through one
// extract_zip call. check() must run first, because extract() relies on the entries it validated.
// written_ keeps counting across every read() in both passes.
class Extraction {
 public:
  Extraction(zip_t* archive, const Path& folder, std::uint64_t max_total_size)
      : archive_(archive), folder_(folder), max_total_size_(max_total_size) {}

  // Reads every entry's name, kind and size, refusing the archive before anything is written.
  std::expected<std::vector<Entry>, Error> check() {
    // A negative count, libzip's error value, makes the loop run zero times, so the archive is
    // treated as empty.
    zip_int64_t count = zip().zip_get_num_entries(archive_, 0);
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t stat;
      zip().zip_stat_init(&stat);
      if (zip().zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        return std::unexpected(Error{fmt::format(READ_FAILED, i, archive_error(archive_))});
      std::string name = stat.name;
      auto segments = relative_segments(name);
      if (!segments) return std::unexpected(Error{fmt::format(OUTSIDE, name)});
      std::uint8_t system = 0;
      std::uint32_t attributes = 0;
      zip().zip_file_get_external_attributes(archive_, index, 0, &system, &attributes);
      // The upper 16 bits hold a Unix mode only when the entry was made on Unix. From any other
      // system the type is 0, and only a trailing separator can make the entry a folder.
      std::uint32_t type = system == ZIP_OPSYS_UNIX ? (attributes >> 16) & TYPE_MASK : 0;
      Entry entry{index,
                  name,
                  std::move(*segments),
                  EntryType::File,
                  (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
                  {}};
      if (type == TYPE_LINK) {
        entry.type = EntryType::Link;
      } else if (type == TYPE_DIRECTORY || name.back() == '/' || name.back() == '\\') {
        entry.type = EntryType::Directory;
      }
      // Only a folder may have an empty path, as "./" does. A file or link needs a last segment to
      // name it, and extract() takes that segment with back().
      if (entry.type != EntryType::Directory && entry.segments.empty())
        return std::unexpected(Error{fmt::format(OUTSIDE, name)});
      if (entry.type == EntryType::Link) {
        // Checked before reading, so a target with an oversized declared size is never loaded;
        // read() still stops if the real bytes exceed the declared size.
        if (entry.size > MAX_LINK_TARGET)
          return std::unexpected(Error{fmt::format(LINK_OUTSIDE, name)});
        // The target comes from the entry's data. With the type Link and no destination, read()
        // opens no file and collects the bytes into a string instead.
        auto target = read(entry);
        if (!target) return std::unexpected(target.error());
        if (!link_stays_inside(entry, *target))
          return std::unexpected(Error{fmt::format(LINK_OUTSIDE, name)});
        entry.link_target = std::move(*target);
      }
      // This uses declared sizes, so an archive that understates them passes here and is stopped
      // later by read(). With a cap of 100, two entries of 60 bytes each are refused at the second
      // one.
      total += entry.size;
      if (total > max_total_size_)
        return std::unexpected(Error{fmt::format(TOO_LARGE, max_total_size_)});
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::expected<void, Error> extract(const Entry& entry) {
    auto folders = std::span(entry.segments);
    // A file or link needs only its parent folders; a folder needs all of its segments made.
    if (entry.type != EntryType::Directory) folders = folders.first(folders.size() - 1);
    auto parent = make_folders(folder_, folders, entry.name);
    if (!parent) return std::unexpected(parent.error());
    if (entry.type == EntryType::Directory) return {};

    Path destination = *parent / system::from_utf8(entry.segments.back());
    std::error_code error;
    // Any existing path refuses the entry. This stops a second entry with the same name, and stops
    // writing through a link made by an earlier entry.
    if (system::entry_type(destination, error) != system::EntryType::None)
      return std::unexpected(Error{fmt::format(THROUGH_LINK, entry.name)});

    if (entry.type == EntryType::Link) {
      // The target is stored as written, relative to the link's folder, which link_stays_inside
      // already checked in check().
      system::create_symlink(system::from_utf8(entry.link_target), destination, error);
      if (error)
        return std::unexpected(Error{fmt::format(WRITE_FAILED, entry.name, error.message())});
      return {};
    }
    auto written = read(entry, destination);
    if (!written) return std::unexpected(written.error());
    return {};
  }

 private:
  // Streams a file entry into place, or gives a link's target; counts every byte against the
  // entry's declared size and the archive's cap, since the declared sizes may lie.
  std::expected<std::string, Error> read(const Entry& entry, const Path& destination = {}) {
    // A null reader is the failure case; unique_ptr never calls EntryCloser on a null pointer.
    EntryReader reader(zip().zip_fopen_index(archive_, entry.index, 0));
    if (!reader)
      return std::unexpected(Error{fmt::format(READ_FAILED, entry.name, archive_error(archive_))});
    // Owns the output file so that every early return closes it with fclose; it stays null for
    // links.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, &std::fclose);
    if (entry.type == EntryType::File) {
      out.reset(system::open_file(destination, "wb"));
      if (!out)
        return std::unexpected(Error{fmt::format(
            WRITE_FAILED, entry.name, std::error_code(errno, std::generic_category()).message())});
    }
    std::string link_target;
    std::vector<char> buffer(64 * 1024);
    std::uint64_t entry_bytes = 0;
    for (;;) {
      zip_int64_t got = zip().zip_fread(reader.get(), buffer.data(), buffer.size());
      if (got < 0)
        return std::unexpected(
            Error{fmt::format(READ_FAILED, entry.name, zip().zip_file_strerror(reader.get()))});
      if (got == 0) break;
      auto size = static_cast<std::uint64_t>(got);
      entry_bytes += size;
      written_ += size;
      // Both limits are checked before the chunk is used, so the chunk that crosses a limit is
      // never written. For example, with a declared size of 10, a first chunk of 12 bytes is
      // refused before any write.
      if (entry_bytes > entry.size)
        return std::unexpected(Error{fmt::format(SIZE_MISMATCH, entry.name)});
      if (written_ > max_total_size_)
        return std::unexpected(Error{fmt::format(TOO_LARGE, max_total_size_)});
      if (entry.type == EntryType::Link) {
        link_target.append(buffer.data(), size);
      } else if (std::fwrite(buffer.data(), 1, size, out.get()) != size) {
        return std::unexpected(Error{fmt::format(WRITE_FAILED, entry.name, "the disk refused")});
      }
    }
    if (out) {
      // The file is released before closing so that fclose runs only once and its result, which
      // also reports buffered writes that failed, can be checked.
      if (std::fclose(out.release()) != 0)
        return std::unexpected(Error{fmt::format(WRITE_FAILED, entry.name, "the disk refused")});
    }
    // Empty for files; only links use the returned text.
    return link_target;
  }

  zip_t* archive_;
  // A reference: the Path passed to the constructor must outlive the Extraction, as extract_zip's
  // parameter does.
  const Path& folder_;
  std::uint64_t max_total_size_;
  // Real bytes read so far across check() and extract(), compared against max_total_size_.
  std::uint64_t written_ = 0;
};

}  // namespace

std::expected<void, Error> extract_zip(const Path& archive_path, const Path& folder,
                                       std::uint64_t max_total_size) {
  // Loads libzip on first use; zip() and the closers may only be used after this succeeds.
  if (const auto& loaded = zip_library(); !loaded) return std::unexpected(loaded.error());
  int code = 0;
  Archive archive(
      zip().zip_open(updater::utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    // On failure only an error code comes back. It is turned into text through a temporary
    // zip_error_t, which must be finalised afterwards.
    zip_error_t error;
    zip().zip_error_init_with_code(&error, code);
    std::string text = zip().zip_error_strerror(&error);
    zip().zip_error_fini(&error);
    return std::unexpected(Error{fmt::format(OPEN_FAILED, text)});
  }
  Extraction extraction(archive.get(), folder, max_total_size);
  auto entries = extraction.check();
  if (!entries) return std::unexpected(entries.error());
  // Extraction stops at the first entry that fails; entries already written stay in the folder.
  for (const Entry& entry : *entries)
    if (auto done = extraction.extract(entry); !done) return done;
  return {};
}

}  // namespace kestol::updater
