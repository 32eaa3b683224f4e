// Unicode ToASCII for the address library in the Windows build, through the system's
// IdnToAscii: IDNA 2008 with the UTS #46 mapping, in the revision of the Windows version at
// hand. Some names come out otherwise than through ICU (Wine's copy maps ß, ς and the joiners
// the transitional way, checks hyphens and takes A-labels as they are); the README lists those
// that the host table shows.
#include "url/unicode_to_ascii.h"

#include <windows.h>

#include <limits>

namespace kestol::url::detail {

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  if (domain.empty()) return std::string();
  if (domain.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int length = static_cast<int>(domain.size());
  // Ill-formed UTF-8 is refused, not replaced.
  int wide_length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), length, wide.data(),
                      wide_length);
  int ascii_length = IdnToAscii(0, wide.data(), wide_length, nullptr, 0);
  if (ascii_length <= 0) return std::nullopt;
  std::wstring ascii(static_cast<size_t>(ascii_length), L'\0');
  ascii_length = IdnToAscii(0, wide.data(), wide_length, ascii.data(), ascii_length);
  if (ascii_length <= 0) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(ascii_length));
  for (int i = 0; i < ascii_length; ++i) {
    wchar_t c = ascii[static_cast<size_t>(i)];
    if (c >= 0x80) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace kestol::url::detail
