// Starting an update installer on Windows: ShellExecuteW with the verb "open", detached from
// this process, and the system's own texts for the failures it reports.
#include <windows.h>
// after <windows.h>, which it needs
#include <shellapi.h>

#include <string>

#include "updater/install.h"
#include "updater/installer_launch.h"

namespace kestol::updater {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of exactly that size; empty text returns early because a zero-length call reports failure.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// The same two-pass measuring and filling, from UTF-16 back to UTF-8.
std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr,
                      nullptr);
  return out;
}

// The system's description of an error code, without its line ending.
std::string system_text(int code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `buffer`, so it must be released with LocalFree; `length` counts characters without the
  // terminator.
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  // System messages end in a line break, sometimes after a space; these are cut so the code can
  // follow on the same line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // With no system text, code 5 still reads "error 5 (os error 5)".
  if (text.empty()) text = "error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

bool installers_supported() { return true; }

// A call with no buffer returns the size needed including the terminator; the second returns the
// length without it, so a result at or above `needed` means the variable grew between the calls.
std::optional<std::string> system_root() {
  DWORD needed = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  return narrow(value.data(), length);
}

std::expected<void, Error> start_installer(const std::string& program,
                                           const std::string& parameters) {
  std::wstring file = wide(program);
  std::wstring text = wide(parameters);
  // ShellExecuteW reports success as a value above 32 and an error code otherwise; that code and
  // system_text go to launch_error_text for the message.
  HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), text.c_str(), nullptr, SW_SHOW);
  auto code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return {};
  return std::unexpected(Error{launch_error_text(static_cast<long>(code), system_text)});
}

}  // namespace kestol::updater
