// Stands in for the installed program in the installer tests: records the arguments it was
// started with, read as the program reads its own (system::program_arguments), each followed by
// a NUL byte, to the file named by KESTOL_TEST_RECORD (or to "arguments.txt" beside itself),
// then ends.
#include <windows.h>

#include <string>

#include "system/system.h"

namespace {

std::wstring record_path() {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(L"KESTOL_TEST_RECORD", buffer, 32768);
  if (length > 0 && length < 32768) return std::wstring(buffer, length);
  length = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"arguments.txt";
}

}  // namespace

int main() {
  std::string record;
  for (const std::string& argument : kestol::system::program_arguments()) {
    record += argument;
    record += '\0';
  }
  // Written under a temporary name and moved into place, so a reader never sees half of it.
  std::wstring path = record_path();
  std::wstring partial = path + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  bool ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
