// The installation step at exit, on Windows, without the shell around it: stages a package the
// way a finished download leaves it (a private folder holding the file, its BLAKE2b-512 hash and
// its minisign signature), then runs the program's installation step as the exit does. The
// program's own arguments are those it was started with, so an installer that restarts the
// program passes them on. Records go to standard error, and so does the folder the package was
// staged in ("test: staged in <folder>"); the process ends with status 0 unless the test's own
// set-up fails.
//
// Set by install_at_exit.sh:
//   KESTOL_TEST_PACKAGE    the package file
//   KESTOL_TEST_SIGNATURE  base64 of its .minisig file
//   KESTOL_TEST_PUBKEY     base64 of the release key's .pub file
//   KESTOL_TEST_TEMP       a temporary folder to use instead of the user's (optional)
//   KESTOL_TEST_ARGUMENTS  where to write the arguments this program saw (optional)
//   KESTOL_TEST_TAMPER=1   change the staged file after staging
//   KESTOL_TEST_POISON=1   poison the lock of `PendingUpdate` before the exit
//   KESTOL_TEST_HOLD=1     keep the staged file open, without letting it be deleted, as another
//                          process may (a virus scanner, an indexer)
#include <windows.h>

#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "lib/install_step.h"
#include "lib/pending_update.h"
#include "log/log.h"
#include "platform/win32/text.h"
#include "system/system.h"
#include "updater/install.h"
#include "updater/staged_update.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace kestol;

constexpr std::string_view VERSION = "0.1.3";
constexpr std::string_view APP_NAME = "Kestol";

std::string environment(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return win32::narrow(std::wstring_view(buffer, length));
}

fs::path path_of(const std::string& utf8) { return fs::path(win32::widen(utf8)); }

// What a finished download leaves: the package alone in a private folder, with its hash.
updater::StagedUpdate stage(updater::UpdateDescriptor descriptor, const fs::path& package) {
  auto folder = updater::PrivateFolder::create(fmt::format("{}-{}-updater-", APP_NAME, VERSION));
  if (!folder) throw std::runtime_error(folder.error().message);
  fs::path staged = fs::path(folder->path().native()) / "package";
  fs::copy_file(package, staged);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::uint64_t size = 0;
  auto read = updater::read_in_pieces(staged.native(), [&](std::span<const std::uint8_t> piece) {
    size += piece.size();
    crypto_generichash_update(&state, piece.data(), piece.size());
  });
  if (!read) throw std::runtime_error(read.error().message);
  std::array<std::uint8_t, 64> hash;
  crypto_generichash_final(&state, hash.data(), hash.size());
  return updater::StagedUpdate(std::move(descriptor), folder->release(), staged.native(), size,
                               hash);
}

void write_arguments(const std::string& file) {
  std::ofstream out(path_of(file), std::ios::binary);
  for (const std::string& argument : system::program_arguments()) out << argument << '\0';
}

int run() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  log::set_sink(log::stderr_sink());
  if (std::string temp = environment(L"KESTOL_TEST_TEMP"); !temp.empty()) {
    SetEnvironmentVariableW(L"TMP", win32::widen(temp).c_str());
    SetEnvironmentVariableW(L"TEMP", win32::widen(temp).c_str());
  }
  if (std::string file = environment(L"KESTOL_TEST_ARGUMENTS"); !file.empty())
    write_arguments(file);

  updater::UpdateDescriptor descriptor;
  descriptor.version = VERSION;
  descriptor.current_version = "0.1.2";
  descriptor.app_name = APP_NAME;
  descriptor.signature = environment(L"KESTOL_TEST_SIGNATURE");
  descriptor.verify.pubkey = environment(L"KESTOL_TEST_PUBKEY");
  descriptor.install.windows_install_mode = updater::WindowsInstallMode::Quiet;
  descriptor.install.program_args = system::program_arguments();

  PendingUpdate pending;
  updater::StagedUpdate staged = stage(descriptor, path_of(environment(L"KESTOL_TEST_PACKAGE")));
  std::fprintf(stderr, "test: staged in %s\n", updater::utf8(staged.folder()).c_str());
  if (environment(L"KESTOL_TEST_TAMPER") == "1") {
    std::fstream file(fs::path(staged.package_path().native()),
                      std::ios::binary | std::ios::in | std::ios::out);
    char byte = 0;
    file.seekg(64);
    file.get(byte);
    file.seekp(64);
    file.put(static_cast<char>(byte ^ 1));
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (environment(L"KESTOL_TEST_HOLD") == "1") {
    held = CreateFileW(staged.package_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) throw std::runtime_error("could not hold the staged file");
  }
  if (!pending.stage(std::move(staged))) throw std::runtime_error("could not stage the update");
  if (environment(L"KESTOL_TEST_POISON") == "1") {
    try {
      pending.with_lock([](auto&) { throw std::runtime_error("failed under the lock"); });
    } catch (const std::runtime_error&) {
    }
  }

  // The exit: the shell's clean-up is the action run just before the installer starts.
  install_pending_update(pending, [] { std::fputs("test: clean-up before exit\n", stderr); });
  std::fputs("test: the exit goes on\n", stderr);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "test: set-up failed: %s\n", failure.what());
    return 2;
  }
}
