// The running system's facts on Windows.
#include "system/system.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kestol::system {
namespace {

// Lets unique_ptr release the SHGetKnownFolderPath text with CoTaskMemFree, the allocator it uses.
struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::expected<Path, std::string> executable_path() {
  // The path may be longer than MAX_PATH; the call says so by filling the whole buffer.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // A full buffer means the path was cut short. The buffer doubles from 260: 520, 1040, up to
    // 33280, and a full buffer of 33280 gives up.
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0)
      return std::unexpected("GetModuleFileNameW failed (os error " +
                             std::to_string(GetLastError()) + ")");
    if (length < buffer.size()) return Path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768)
      return std::unexpected(std::string("the executable's path is longer than Windows allows"));
    buffer.resize(buffer.size() * 2);
  }
}

Path temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // The returned length excludes the terminator; above MAX_PATH it is the size required, and the
  // fixed folder is used then.
  if (length == 0 || length > MAX_PATH) return Path(L"C:\\Windows\\Temp");
  return Path(std::wstring(buffer, length));
}

std::expected<Path, std::string> config_dir() {
  wchar_t* raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // Wrapped before the check, so the text is freed on failure as well.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> path(raw);
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::unexpected(std::string("the roaming application-data folder is unknown (") + code +
                           ")");
  }
  return Path(path.get());
}

}  // namespace kestol::system
