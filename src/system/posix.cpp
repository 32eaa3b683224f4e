/*
 * Answers the system facts on Linux from the /proc pseudo-files, the environment and
 * std::filesystem. executable_path and config_dir return their failure as text; temp_dir always
 * yields a path. program_arguments splits the kernel's copy of the command line.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "system/system.h"

namespace kestol::system {
namespace {

// An environment variable's value, when it is set and holds an absolute path.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, and a relative one is refused: XDG_CONFIG_HOME=cfg makes
  // config_dir fall through to HOME.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  // /proc/self/exe is a link to the running executable; where /proc is not mounted, the error text
  // is returned.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

std::filesystem::path temp_dir() {
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  // temp_directory_path fails when the folder it picks (TMPDIR and the like) is not a folder;
  // "/tmp" is used then.
  return error ? std::filesystem::path("/tmp") : path;
}

std::expected<std::filesystem::path, std::string> config_dir() {
  if (auto xdg = absolute_from_env("XDG_CONFIG_HOME")) return *xdg;
  if (auto home = absolute_from_env("HOME")) return *home / ".config";
  return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME names a folder"));
}

std::vector<std::string> program_arguments() {
  // The kernel keeps the command line as it was given to exec: NUL-terminated arguments.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument with no NUL after it is still taken. Empty arguments survive: "a\0\0b\0"
    // gives "a", "" and "b".
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program path, so "app\0-v\0" ends as just "-v".
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace kestol::system
