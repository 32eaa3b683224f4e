# Cross-builds the Windows program with Debian's mingw-w64 (g++ 12, posix threads) for 64-bit
# Windows. Test programs run under Wine through tools/with-wine, which ctest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTOL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTOL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTOL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTOL_MINGW_TRIPLE}-windres)
set(CMAKE_STRIP /usr/bin/${KESTOL_MINGW_TRIPLE}-strip CACHE FILEPATH "strip for Windows binaries")

# Libraries and headers come from the mingw-w64 tree only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTOL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine has none of the mingw runtime DLLs, and the program ships as one executable: link the
# C++ runtime, libgcc and winpthread in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# -O2, as the Linux build has it.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/with-wine)
