// WebView2.h names this header with the capitals of the Windows SDK; mingw-w64 ships it in lower
// case.
#pragma once
#include <eventtoken.h>
