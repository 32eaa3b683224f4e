// Stands in for the installed program in the installer tests: records the arguments it was
// started with, each followed by a NUL byte, to the file named by KESTOL_TEST_RECORD (or to
// "arguments.txt" beside itself), then ends.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring record_path() {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(L"KESTOL_TEST_RECORD", buffer, 32768);
  if (length > 0 && length < 32768) return std::wstring(buffer, length);
  length = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"arguments.txt";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += utf8(argv[i]);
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
