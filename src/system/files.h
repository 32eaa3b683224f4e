// The file operations the portable libraries use, with errors as values. One implementation per
// platform: files_posix.cpp beside this header (over std::filesystem), the Windows one in
// src/platform/win32/ (over the system's UTF-16 calls).
#pragma once

#include <cstdio>
#include <system_error>
#include <vector>

#include "system/path.h"

namespace kestol::system {

// Opens a file with a C library mode ("rb", "wb", ...); null when it cannot.
std::FILE* open_file(const Path& path, const char* mode);

// Creates one folder. True when it made it; false with no error when something is already at the
// path.
bool create_directory(const Path& path, std::error_code& error);

// Creates one folder that only the user may read, write or search (on Windows, the folder's
// inherited access stands, as for any folder the user makes). Answers as create_directory.
bool create_private_directory(const Path& path, std::error_code& error);

// Creates a folder and every missing folder above it.
void create_directories(const Path& path, std::error_code& error);

// Gives `from` the name `to` in one step, replacing a file that has that name: a reader finds
// the old file or the new one, never neither.
void rename_file(const Path& from, const Path& to, std::error_code& error);

// Removes a file or an empty folder. A path where nothing is is no error.
void remove_file(const Path& path, std::error_code& error);

// Removes a folder with everything in it, going on past what cannot be removed. Links inside it
// are removed, not followed. Answers whether nothing is left at `path`.
bool remove_all(const Path& path) noexcept;

// Copies a file to a new name; fails when something is already there.
void copy_new_file(const Path& from, const Path& to, std::error_code& error);

// What is at a path, the path's own last name not followed when it is a link.
enum class EntryType { None, File, Directory, Link, Other };
EntryType entry_type(const Path& path, std::error_code& error);

// Makes `link` a symbolic link to `target`.
void create_symlink(const Path& target, const Path& link, std::error_code& error);

// The regular files directly in `folder`, in the order the system lists them.
std::vector<Path> regular_files(const Path& folder, std::error_code& error);
// The folders directly in `folder` (links to folders left out), in the order the system lists
// them.
std::vector<Path> subfolders(const Path& folder, std::error_code& error);

}  // namespace kestol::system
