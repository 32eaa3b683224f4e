/*
 * Converts between UTF-8 and UTF-16 and turns a Windows error code into readable text. Text that
 * cannot be converted gives an empty result instead of a failure.
 */
#include "platform/win32/text.h"

namespace kestol::win32 {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  // A failed measurement returns 0, giving an empty string instead of a negative size.
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If FormatMessageW fails, `buffer` stays null and `length` 0, giving an empty message and then
  // "unknown error".
  std::wstring message(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  // Trailing line breaks, spaces and the final period go: code 2 gives "The system cannot find the
  // file specified (os error 2)".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  std::string text = message.empty() ? "unknown error" : narrow(message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace kestol::win32
