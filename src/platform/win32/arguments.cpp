// The program's arguments on Windows, read back from the process's command line by the system's
// own splitting rules.
#include <windows.h>
// after <windows.h>, which it needs
#include <shellapi.h>

#include "system/system.h"

namespace kestol::system {

std::vector<std::string> program_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), length, nullptr, nullptr);
    arguments.push_back(std::move(text));
  }
  LocalFree(argv);
  return arguments;
}

}  // namespace kestol::system
