// The file operations on POSIX systems, over std::filesystem.
#include "system/files.h"

namespace kestol::system {

namespace fs = std::filesystem;

Path from_utf8(std::string_view text) { return Path(std::string(text)); }

std::string utf8(const Path& path) { return path.native(); }

std::FILE* open_file(const Path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool create_directory(const Path& path, std::error_code& error) {
  return fs::create_directory(path, error);
}

bool create_private_directory(const Path& path, std::error_code& error) {
  if (!fs::create_directory(path, error)) return false;
  // An existing folder returns false before this line, so its permissions are left as they are; a
  // new one gets exactly read, write and search for the owner, whatever the umask gave it. If this
  // step fails, the function answers false with the error set and the new folder stays.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
  return !error;
}

void create_directories(const Path& path, std::error_code& error) {
  fs::create_directories(path, error);
}

void rename_file(const Path& from, const Path& to, std::error_code& error) {
  fs::rename(from, to, error);
}

void remove_file(const Path& path, std::error_code& error) { fs::remove(path, error); }

bool remove_all(const Path& path) noexcept {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return false;
  // remove_all can report no error and still leave something. Only a path that is gone counts:
  // not_found comes back with no error, while a failed status read gives file_type::none and so
  // false.
  return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

void copy_new_file(const Path& from, const Path& to, std::error_code& error) {
  // copy_options::none makes an existing destination a file_exists error instead of an overwrite.
  fs::copy_file(from, to, fs::copy_options::none, error);
}

EntryType entry_type(const Path& path, std::error_code& error) {
  // A missing path gives None with no error; a failed status read gives file_type::none, which
  // lands on Other with the error set.
  switch (fs::symlink_status(path, error).type()) {
    case fs::file_type::not_found: return EntryType::None;
    case fs::file_type::regular: return EntryType::File;
    case fs::file_type::directory: return EntryType::Directory;
    case fs::file_type::symlink: return EntryType::Link;
    default: return EntryType::Other;
  }
}

void create_symlink(const Path& target, const Path& link, std::error_code& error) {
  fs::create_symlink(target, link, error);
}

std::vector<Path> regular_files(const Path& folder, std::error_code& error) {
  std::vector<Path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    // is_regular_file follows links, so a link to a regular file is listed; an entry whose status
    // cannot be read is skipped.
    if (entry.is_regular_file(ignored)) files.push_back(entry.path());
  }
  return files;
}

std::vector<Path> subfolders(const Path& folder, std::error_code& error) {
  std::vector<Path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    // A link to a folder is excluded before is_directory, which would follow it.
    if (!entry.is_symlink(ignored) && entry.is_directory(ignored)) found.push_back(entry.path());
  }
  return found;
}

}  // namespace kestol::system
