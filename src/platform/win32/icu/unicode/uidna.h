// The part of ICU's UTS #46 interface that the address library uses, over Windows' own
// internationalised-domain conversion (IdnToAscii), for the Windows build, where ICU has no
// mingw-w64 build. Windows applies IDNA 2008 with the UTS #46 mapping; a name it refuses is
// reported as a failure of the whole name, which the address library treats like any refusal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

using UErrorCode = int;
inline constexpr UErrorCode U_ZERO_ERROR = 0;
inline constexpr UErrorCode U_ILLEGAL_ARGUMENT_ERROR = 1;
inline constexpr UErrorCode U_INVALID_CHAR_FOUND = 10;
inline constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
inline bool U_SUCCESS(UErrorCode status) { return status <= U_ZERO_ERROR; }
inline bool U_FAILURE(UErrorCode status) { return status > U_ZERO_ERROR; }

inline constexpr uint32_t UIDNA_CHECK_BIDI = 4;
inline constexpr uint32_t UIDNA_CHECK_CONTEXTJ = 8;
inline constexpr uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;
inline constexpr uint32_t UIDNA_ERROR_EMPTY_LABEL = 1;
inline constexpr uint32_t UIDNA_ERROR_LABEL_TOO_LONG = 2;
inline constexpr uint32_t UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4;
inline constexpr uint32_t UIDNA_ERROR_LEADING_HYPHEN = 8;
inline constexpr uint32_t UIDNA_ERROR_TRAILING_HYPHEN = 0x10;
inline constexpr uint32_t UIDNA_ERROR_HYPHEN_3_4 = 0x20;

struct UIDNA {};
struct UIDNAInfo {
  int16_t size;
  bool isTransitionalDifferent;
  bool reservedB3;
  uint32_t errors;
};
#define UIDNA_INFO_INITIALIZER {int16_t(sizeof(UIDNAInfo)), false, false, 0}

inline UIDNA* uidna_openUTS46(uint32_t /*options*/, UErrorCode* status) {
  static UIDNA instance;
  *status = U_ZERO_ERROR;
  return &instance;
}

// ToASCII of UTF-8 `name` into `out`; the length it needs, with U_BUFFER_OVERFLOW_ERROR when
// `capacity` is too small.
inline int32_t uidna_nameToASCII_UTF8(const UIDNA*, const char* name, int32_t length, char* out,
                                      int32_t capacity, UIDNAInfo* info, UErrorCode* status) {
  info->errors = 0;
  if (length == 0) {
    *status = U_ZERO_ERROR;
    return 0;
  }
  int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, length, nullptr, 0);
  if (wide_length <= 0) {
    *status = U_INVALID_CHAR_FOUND;
    return 0;
  }
  std::wstring wide(size_t(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, length, wide.data(), wide_length);
  int ascii_length = IdnToAscii(0, wide.data(), wide_length, nullptr, 0);
  if (ascii_length <= 0) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  std::wstring ascii(size_t(ascii_length), L'\0');
  IdnToAscii(0, wide.data(), wide_length, ascii.data(), ascii_length);
  if (ascii_length > capacity) {
    *status = U_BUFFER_OVERFLOW_ERROR;
    return ascii_length;
  }
  // The result is ASCII: one byte a character.
  for (int i = 0; i < ascii_length; ++i) out[i] = static_cast<char>(ascii[size_t(i)]);
  *status = U_ZERO_ERROR;
  return ascii_length;
}
