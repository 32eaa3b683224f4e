// The part of libidn2's interface that the address library uses, over Windows' own
// internationalised-domain conversion (IdnToAscii), for the Windows build, where libidn2 has no
// mingw-w64 build. Windows applies IDNA 2008 with the UTS #46 mapping; a name it refuses is
// reported as IDN2_DISALLOWED, so the caller goes on label by label as it does for libidn2.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

inline constexpr int IDN2_OK = 0;
inline constexpr int IDN2_PUNYCODE_BAD_INPUT = -101;
inline constexpr int IDN2_ENCODING_ERROR = -200;
inline constexpr int IDN2_TOO_BIG_DOMAIN = -205;
inline constexpr int IDN2_TOO_BIG_LABEL = -206;
inline constexpr int IDN2_DISALLOWED = -304;
inline constexpr int IDN2_2HYPHEN = -307;
inline constexpr int IDN2_HYPHEN_STARTEND = -308;
inline constexpr int IDN2_ALABEL_ROUNDTRIP_FAILED = -314;
inline constexpr int IDN2_NONTRANSITIONAL = 8;
inline constexpr int IDN2_TRANSITIONAL = 4;

inline void idn2_free(void* memory) { std::free(memory); }

namespace kestol::win32::idn2 {

using Convert = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

// Converts NUL-terminated UTF-8 through `convert` (IdnToAscii or IdnToUnicode) into a
// malloc'ed NUL-terminated UTF-8 text.
inline int convert_u8(Convert convert, const char* text, char** output) {
  *output = nullptr;
  int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (wide_length <= 0) return IDN2_ENCODING_ERROR;
  std::wstring wide(size_t(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), wide_length);
  int converted_length = convert(0, wide.c_str(), -1, nullptr, 0);
  if (converted_length <= 0) return IDN2_DISALLOWED;
  std::wstring converted(size_t(converted_length), L'\0');
  if (convert(0, wide.c_str(), -1, converted.data(), converted_length) <= 0) return IDN2_DISALLOWED;
  int length = WideCharToMultiByte(CP_UTF8, 0, converted.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return IDN2_ENCODING_ERROR;
  auto* out = static_cast<char*>(std::malloc(size_t(length)));
  if (!out) return IDN2_ENCODING_ERROR;
  WideCharToMultiByte(CP_UTF8, 0, converted.c_str(), -1, out, length, nullptr, nullptr);
  *output = out;
  return IDN2_OK;
}

}  // namespace kestol::win32::idn2

inline int idn2_lookup_u8(const uint8_t* input, uint8_t** output, int /*flags*/) {
  return kestol::win32::idn2::convert_u8(IdnToAscii, reinterpret_cast<const char*>(input),
                                         reinterpret_cast<char**>(output));
}

inline int idn2_to_unicode_8z8z(const char* input, char** output, int /*flags*/) {
  return kestol::win32::idn2::convert_u8(IdnToUnicode, input, output);
}
