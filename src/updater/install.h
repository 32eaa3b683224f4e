// Installing a verified package at exit on Windows: the package's kind by its first bytes, the
// working folder and the installer written into it, the installer's command line, and the hand-off
// to the system that starts it. Everything but the hand-off is portable and runs on any system;
// the hand-off itself lives in the platform folder (installer_launch.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/path.h"
#include "updater/error.h"
#include "updater/settings.h"

namespace kestol::updater {

struct UpdateDescriptor;

inline constexpr std::string_view INVALID_PACKAGE = "invalid updater binary format";
inline constexpr std::string_view NO_INSTALLER_IN_ARCHIVE =
    "binary for the current target not found in the archive";
inline constexpr std::string_view RECORD_BEFORE_EXIT = "running on_before_exit hook";
inline constexpr std::string_view RECORD_EXECUTING = "Executing updater {} with parameters: {}";

// The most an archive may unpack to, all entries together.
inline constexpr std::uint64_t MAX_EXTRACTED_SIZE = std::uint64_t{1} << 30;

enum class PackageKind { Zip, Nsis, Msi };

// The kind of a package by its first bytes; anything else (too few bytes included) is refused.
std::expected<PackageKind, Error> package_kind_of(std::span<const std::uint8_t> head);

// "{app}-{version}-updater-{random}": the folder a package is written or unpacked into.
std::string working_folder_name(std::string_view app_name, std::string_view version,
                                std::string_view random);
// "{app}-{version}-installer.exe" or ".msi", inside the working folder.
std::string installer_file_name(std::string_view app_name, std::string_view version,
                                PackageKind kind);

// One argument of the program's own, as an NSIS installer passes it on to the program it
// restarts: quoted when empty or holding a space, a tab or a "/", with quotes escaped so that the
// usual Windows command-line rules read it back unchanged.
std::string nsis_argument(std::string_view argument);
// One argument of the program's own inside the LAUNCHAPPARGS property of an MSI package.
std::string msi_argument(std::string_view argument);

// The program the system is asked to open and its parameters, each one item.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> parameters;
  // The parameters joined by single spaces, as the system receives them.
  std::string parameter_text() const;
};

InstallerCommand nsis_command(const system::Path& installer, const InstallSettings& install);
// `system_root` is the SYSTEMROOT environment variable, when it is set. The package path is
// quoted, so a temporary folder whose path holds a space stays one parameter.
InstallerCommand msi_command(const system::Path& package,
                             const std::optional<std::string>& system_root,
                             const InstallSettings& install);

// The text for a result of 32 or below from the system's "open" call; `system_text` gives the
// system's own description of an error code.
std::string launch_error_text(long result, const std::function<std::string(int)>& system_text);

// A path as UTF-8 text, the form every text of the updater takes.
std::string utf8(const system::Path& path);

// Creates a fresh folder only the user can enter, named by `working_folder_name` with six random
// letters and digits, inside `parent`. A name that already exists is never reused.
std::expected<system::Path, Error> create_working_folder(const system::Path& parent,
                                                         std::string_view app_name,
                                                         std::string_view version);

// The installer made ready to start: the working folder holds it, the command starts it.
struct PreparedInstaller {
  system::Path working_folder;
  PackageKind kind;  // of the installer itself: Nsis or Msi
  InstallerCommand command;
};

// Reads the package's kind, creates a working folder in `temp_dir` and writes the installer into
// it (or unpacks the archive and picks its installer), then builds the command line.
std::expected<PreparedInstaller, Error> prepare_installer(
    const system::Path& package, const UpdateDescriptor& update, const system::Path& temp_dir,
    const std::optional<std::string>& system_root,
    std::uint64_t max_extracted_size = MAX_EXTRACTED_SIZE);

// Installs a verified package: prepares the installer in the user's temporary folder, calls
// `package_done` (the package file is no longer needed once the installer stands in its working
// folder), runs the before-exit action, starts the installer and ends the process with status 0.
// Returns only with the reason the installer was not started.
std::expected<void, Error> install(const system::Path& package, const UpdateDescriptor& update,
                                   const std::function<void()>& package_done = {});

}  // namespace kestol::updater
