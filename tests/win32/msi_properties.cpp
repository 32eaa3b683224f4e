// Installs an MSI package through the Windows Installer engine itself, with the property
// parameters of the command line the updater gives msiexec (everything after "/promptrestart"),
// for this program's own arguments. Wine's msiexec drops every quote of its command line before
// the engine sees the properties, so under Wine this is how arguments with spaces and quotes
// reach the package's restart as the updater wrote them; that msiexec on Windows hands the
// engine the same text is checked on Windows itself (README).
//
//   msi-properties.exe ARGS...   with KESTOL_TEST_PACKAGE naming the MSI package and
//                                KESTOL_TEST_ARGUMENTS where to write the arguments seen
// Prints the property text and the engine's result; ends with status 0 when the engine did.
#include <windows.h>
// after <windows.h>, which they need
#include <msi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "system/system.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using namespace kestol;

std::wstring environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

}  // namespace

int main() {
  std::vector<std::string> arguments = system::program_arguments();
  std::wstring package = environment(L"KESTOL_TEST_PACKAGE");
  std::wstring record = environment(L"KESTOL_TEST_ARGUMENTS");
  if (package.empty() || record.empty()) {
    std::fputs("msi-properties: KESTOL_TEST_PACKAGE and KESTOL_TEST_ARGUMENTS are needed\n",
               stderr);
    return 2;
  }
  {
    std::ofstream out(fs::path(record), std::ios::binary);
    for (const std::string& argument : arguments) out << argument << '\0';
  }

  updater::InstallSettings install;
  install.windows_install_mode = updater::WindowsInstallMode::Quiet;
  install.program_args = arguments;
  updater::InstallerCommand command =
      updater::msi_command(system::Path(package), std::nullopt, install);
  auto restart = std::find(command.parameters.begin(), command.parameters.end(), "/promptrestart");
  std::vector<std::string> properties(restart + 1, command.parameters.end());
  updater::InstallerCommand property_part{command.program, properties};
  std::string text = property_part.parameter_text();
  std::fprintf(stderr, "msi-properties: %s\n", text.c_str());

  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  UINT result = MsiInstallProductW(package.c_str(), win32::widen(text).c_str());
  std::fprintf(stderr, "msi-properties: the engine answered %u\n", result);
  return result == ERROR_SUCCESS ? 0 : 1;
}
