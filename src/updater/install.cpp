/*
 * Turns a downloaded update package into a started installer. The package's first bytes decide its
 * kind. An archive is unpacked into a newly created working folder, and the first .exe or .msi in
 * that folder's listing is taken; an NSIS or MSI package is copied there under a fixed name. The
 * installer's kind then picks nsis_command or msi_command, which add the install-mode switches
 * and, on relaunch, the program's own arguments escaped by nsis_argument or msi_argument. install
 * runs these steps in order, calls package_done and the before-exit hook, starts the installer
 * and, once it has started, ends the process.
 */
#include "updater/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "log/log.h"
#include "system/files.h"
#include "system/system.h"
#include "updater/installer_launch.h"
#include "updater/log_target.h"
#include "updater/updater.h"
#include "updater/zip_archive.h"

namespace kestol::updater {
namespace {

using system::Path;

constexpr std::string_view FOLDER_FAILED = "could not create a working folder in {}: {}";
constexpr std::string_view FOLDER_TAKEN = "could not find a free working folder name in {}";
constexpr std::string_view WRITE_FAILED = "could not write the installer {}: {}";
constexpr std::string_view READ_FAILED = "could not read the update package {}: {}";
constexpr std::string_view LAUNCH_FAILED = "ShellExecuteW failed with code {}";

constexpr std::array<std::uint8_t, 4> ZIP_LOCAL = {0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> ZIP_EMPTY = {0x50, 0x4B, 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> ZIP_SPANNED = {0x50, 0x4B, 0x07, 0x08};
constexpr std::array<std::uint8_t, 8> ZIP_SPANNED_MARKER = {0x50, 0x4B, 0x30, 0x30,
                                                            0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 2> EXECUTABLE = {0x4D, 0x5A};
constexpr std::array<std::uint8_t, 8> INSTALLER_DATABASE = {0xD0, 0xCF, 0x11, 0xE0,
                                                            0xA1, 0xB1, 0x1A, 0xE1};
// Equals the length of the longest signature array above, so read_head reads just enough bytes for
// every check in package_kind_of.
constexpr std::size_t LONGEST_SIGNATURE = 8;

constexpr std::string_view RANDOM_CHARACTERS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// create_working_folder gives up with FOLDER_TAKEN only after this many drawn names all turned out
// to exist already.
constexpr int FOLDER_ATTEMPTS = 16;

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> head, const std::array<std::uint8_t, N>& magic) {
  // The size check comes first so std::equal never reads past the end of head; a head shorter than
  // the signature never matches.
  return head.size() >= N && std::equal(magic.begin(), magic.end(), head.begin());
}

std::string random_characters(std::size_t count) {
  std::random_device device;
  // The bounds are inclusive, so 0 to 61 covers the 62 characters; std::random_device itself
  // serves as the engine, with one draw per character.
  std::uniform_int_distribution<std::size_t> pick(0, RANDOM_CHARACTERS.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += RANDOM_CHARACTERS[pick(device)];
  return text;
}

std::string system_error_text(const std::error_code& error) { return error.message(); }

std::expected<std::vector<std::uint8_t>, Error> read_head(const Path& package) {
  std::FILE* in = system::open_file(package, "rb");
  if (!in) {
    return std::unexpected(Error{fmt::format(READ_FAILED, updater::utf8(package),
                                             system_error_text({errno, std::generic_category()}))});
  }
  std::vector<std::uint8_t> head(LONGEST_SIGNATURE);
  // fread returns fewer bytes for a short file. Shrinking head to that count keeps unread bytes
  // out of the checks, and an empty file gives an empty head that matches nothing.
  head.resize(std::fread(head.data(), 1, head.size(), in));
  std::fclose(in);
  return head;
}

// The first entry of the folder's listing whose extension is exactly "exe" or "msi".
std::optional<std::pair<Path, PackageKind>> find_installer(const Path& folder) {
  std::error_code error;
  for (const Path& file : system::regular_files(folder, error)) {
    Path extension = file.extension();
    if (extension == system::from_utf8(".exe")) return std::pair(file, PackageKind::Nsis);
    if (extension == system::from_utf8(".msi")) return std::pair(file, PackageKind::Msi);
  }
  return std::nullopt;
}

}  // namespace

std::expected<PackageKind, Error> package_kind_of(std::span<const std::uint8_t> head) {
  // Any of the four archive signatures makes the package Zip, which prepare_installer unpacks
  // instead of copying.
  if (starts_with(head, ZIP_LOCAL) || starts_with(head, ZIP_EMPTY) ||
      starts_with(head, ZIP_SPANNED) || starts_with(head, ZIP_SPANNED_MARKER))
    return PackageKind::Zip;
  if (starts_with(head, EXECUTABLE)) return PackageKind::Nsis;
  if (starts_with(head, INSTALLER_DATABASE)) return PackageKind::Msi;
  return std::unexpected(Error{std::string(INVALID_PACKAGE)});
}

std::string working_folder_name(std::string_view app_name, std::string_view version,
                                std::string_view random) {
  return fmt::format("{}-{}-updater-{}", app_name, version, random);
}

std::string installer_file_name(std::string_view app_name, std::string_view version,
                                PackageKind kind) {
  return fmt::format("{}-{}-installer.{}", app_name, version,
                     kind == PackageKind::Msi ? "msi" : "exe");
}

std::string nsis_argument(std::string_view argument) {
  // An empty argument is quoted too, so it stays one empty argument instead of vanishing from the
  // command line.
  bool quoted = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quoted) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A run of n backslashes before a quote must become 2n+1: n were already copied, and n+1
      // more are added, the last one escaping the quote. So a, one backslash, quote, b comes out
      // as a, three backslashes, quote, b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quoted) {
    // Backslashes ending a quoted argument would escape the closing quote, so the run is doubled
    // by appending it once more; one trailing backslash becomes two.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string msi_argument(std::string_view argument) {
  // Four quotes: the property reader leaves two, which the command-line reader takes as one empty
  // argument.
  if (argument.empty()) return R"("""")";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  // The value reaches the restarted program through two readers: the installer's property reader
  // turns each doubled quote into one, then the program's command-line reader (the system's
  // CommandLineToArgvW) splits the result. For that second reader a quote inside the argument is
  // escaped with a backslash, and every backslash directly before it, or before the closing
  // quote, is doubled: it reads a quote doubled inside quotes as the end of the quoted part, so
  // a doubled quote alone would run the argument into the next one. Then, for the first reader,
  // every quote is doubled.
  std::string escaped;
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '"') {
      escaped.append(backslashes + 1, '\\');
      escaped += R"("")";
    } else {
      escaped += c;
    }
    // The count covers only the backslashes directly before the next character; any other
    // character, a quote included, resets it to zero.
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  // Each return form below closes the argument with a quote, so a trailing run of backslashes is
  // doubled here, just as before an inner quote.
  escaped.append(backslashes, '\\');
  std::size_t equals = escaped.find('=');
  // For -name=value only the value part is quoted. --out=a b becomes --out=""a b"", which the
  // property reader turns into --out="a b" and the command-line reader into the single argument
  // --out=a b. escaped is not empty here, since an empty argument has already returned.
  if (escaped.front() == '-' && equals != std::string::npos) {
    return fmt::format(R"({}=""{}"")", escaped.substr(0, equals), escaped.substr(equals + 1));
  }
  // Example: a b becomes ""a b"", which the property reader turns into "a b" and the program reads
  // as one argument, a b.
  return fmt::format(R"(""{}"")", escaped);
}

std::string InstallerCommand::parameter_text() const {
  return fmt::format("{}", fmt::join(parameters, " "));
}

InstallerCommand nsis_command(const Path& installer, const InstallSettings& install) {
  InstallerCommand command{updater::utf8(installer), {}};
  auto& parameters = command.parameters;
  switch (install.windows_install_mode) {
    case WindowsInstallMode::BasicUi: break;
    case WindowsInstallMode::Quiet: parameters.push_back("/S"); break;
    case WindowsInstallMode::Passive: parameters.push_back("/P"); break;
  }
  parameters.push_back("/UPDATE");
  if (install.relaunch) {
    if (install.windows_install_mode != WindowsInstallMode::BasicUi) parameters.push_back("/R");
    parameters.push_back("/ARGS");
    // Each program argument follows /ARGS as its own parameter, escaped by nsis_argument; none are
    // passed when relaunch is off.
    for (const std::string& argument : install.program_args)
      parameters.push_back(nsis_argument(argument));
  }
  parameters.insert(parameters.end(), install.installer_args.begin(), install.installer_args.end());
  return command;
}

InstallerCommand msi_command(const Path& package, const std::optional<std::string>& system_root,
                             const InstallSettings& install) {
  InstallerCommand command{
      system_root ? fmt::format("{}\\System32\\msiexec.exe", *system_root) : "msiexec.exe", {}};
  auto& parameters = command.parameters;
  parameters.push_back("/i");
  parameters.push_back(fmt::format("\"{}\"", updater::utf8(package)));
  switch (install.windows_install_mode) {
    case WindowsInstallMode::BasicUi: parameters.push_back("/qb+"); break;
    case WindowsInstallMode::Quiet: parameters.push_back("/quiet"); break;
    case WindowsInstallMode::Passive: parameters.push_back("/passive"); break;
  }
  parameters.push_back("/promptrestart");
  // Here installer_args come before the relaunch properties, unlike nsis_command, where they come
  // last.
  parameters.insert(parameters.end(), install.installer_args.begin(), install.installer_args.end());
  if (install.relaunch) {
    parameters.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> arguments;
    for (const std::string& argument : install.program_args)
      arguments.push_back(msi_argument(argument));
    // The escaped arguments are joined by spaces inside one pair of quotes: a b and -x give
    // LAUNCHAPPARGS="""a b"" -x".
    parameters.push_back(fmt::format("LAUNCHAPPARGS=\"{}\"", fmt::join(arguments, " ")));
  }
  return command;
}

std::string launch_error_text(long result, const std::function<std::string(int)>& system_text) {
  // Some listed results get fixed wording, a few get the system's own text for that code, and any
  // other value falls to LAUNCH_FAILED with the number.
  switch (result) {
    case 0: return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11: return system_text(static_cast<int>(result));
    case 26: return "a sharing violation occurred";
    case 27:
    case 31: return "no application is associated with the installer";
    case 28:
    case 29:
    case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    default: return fmt::format(LAUNCH_FAILED, result);
  }
}

std::string utf8(const Path& path) { return system::utf8(path); }

std::expected<Path, Error> create_working_folder(const Path& parent, std::string_view app_name,
                                                 std::string_view version) {
  for (int attempt = 0; attempt < FOLDER_ATTEMPTS; ++attempt) {
    Path folder =
        parent / system::from_utf8(working_folder_name(app_name, version, random_characters(6)));
    std::error_code error;
    // create_directory reports an existing path as "not created" without an error: that name is
    // someone else's, so another is drawn.
    if (!system::create_private_directory(folder, error)) {
      // Any failure other than an existing name ends the search at once with FOLDER_FAILED.
      if (error)
        return std::unexpected(
            Error{fmt::format(FOLDER_FAILED, updater::utf8(parent), system_error_text(error))});
      continue;
    }
    return folder;
  }
  return std::unexpected(Error{fmt::format(FOLDER_TAKEN, updater::utf8(parent))});
}

std::expected<PreparedInstaller, Error> prepare_installer(
    const Path& package, const UpdateDescriptor& update, const Path& temp_dir,
    const std::optional<std::string>& system_root, std::uint64_t max_extracted_size) {
  auto head = read_head(package);
  if (!head) return std::unexpected(head.error());
  auto kind = package_kind_of(*head);
  if (!kind) return std::unexpected(kind.error());

  // The folder is created only after the package's kind is accepted, so an unreadable or unknown
  // package leaves nothing in temp_dir.
  auto folder = create_working_folder(temp_dir, update.app_name, update.version);
  if (!folder) return std::unexpected(folder.error());

  Path installer;
  // For a copied package the installer's kind is the package's. For an archive it is replaced by
  // the found file's kind, so PreparedInstaller never holds Zip.
  PackageKind installer_kind = *kind;
  if (*kind == PackageKind::Zip) {
    if (auto extracted = extract_zip(package, *folder, max_extracted_size); !extracted)
      return std::unexpected(extracted.error());
    auto found = find_installer(*folder);
    if (!found) return std::unexpected(Error{std::string(NO_INSTALLER_IN_ARCHIVE)});
    std::tie(installer, installer_kind) = *found;
  } else {
    installer =
        *folder / system::from_utf8(installer_file_name(update.app_name, update.version, *kind));
    std::error_code error;
    system::copy_new_file(package, installer, error);
    if (error)
      return std::unexpected(
          Error{fmt::format(WRITE_FAILED, updater::utf8(installer), system_error_text(error))});
  }

  InstallerCommand command = installer_kind == PackageKind::Msi
                                 ? msi_command(installer, system_root, update.install)
                                 : nsis_command(installer, update.install);
  return PreparedInstaller{*folder, installer_kind, std::move(command)};
}

std::expected<void, Error> install(const Path& package, const UpdateDescriptor& update,
                                   const std::function<void()>& package_done) {
  if (!installers_supported()) return std::unexpected(Error{std::string(INSTALLERS_UNSUPPORTED)});
  auto prepared = prepare_installer(package, update, system::temp_dir(), system_root());
  if (!prepared) return std::unexpected(prepared.error());
  // Called only once preparing has succeeded; if preparing fails it is not called.
  if (package_done) package_done();

  log::debug(LOG_TARGET, RECORD_BEFORE_EXIT);
  // before_exit runs before the launch, so if start_installer then fails, the hook has already run
  // when the error is returned.
  if (update.install.before_exit) update.install.before_exit();

  const InstallerCommand& command = prepared->command;
  std::string parameters = command.parameter_text();
  log::debug(LOG_TARGET, RECORD_EXECUTING, command.program, parameters);
  if (auto started = start_installer(command.program, parameters); !started)
    return std::unexpected(started.error());
  // The installer replaces this program's files: end now, leaving the working folder to it.
  std::fflush(nullptr);
  // _Exit runs no destructors or atexit handlers and does not flush streams, hence the fflush just
  // before it. The call never returns, so this function yields a value only on failure.
  std::_Exit(0);
}

}  // namespace kestol::updater
