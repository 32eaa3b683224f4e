// Text between the program (UTF-8) and Windows (UTF-16), and the system's error messages.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kestol::win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message for `code`, followed by " (os error <code>)".
std::string os_error_text(DWORD code);

}  // namespace kestol::win32
