# What the Windows build takes in place of the Linux packages: Debian ships fmt, nlohmann-json
# and GoogleTest as headers or sources that compile for any target, but no mingw-w64 builds of
# them. The headers are staged alone, so the host's system headers stay out of the build.
if(CMAKE_CROSSCOMPILING)
  set(KESTOL_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${KESTOL_HOST_HEADERS}")
  foreach(dir fmt nlohmann)
    if(NOT EXISTS "/usr/include/${dir}")
      message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/install-deps")
    endif()
    file(CREATE_LINK "/usr/include/${dir}" "${KESTOL_HOST_HEADERS}/${dir}" SYMBOLIC)
  endforeach()

  add_library(kestol_fmt INTERFACE)
  target_include_directories(kestol_fmt SYSTEM INTERFACE "${KESTOL_HOST_HEADERS}")
  # With a fixed thousands separator, fmt leaves the C++ locale alone: a static link otherwise
  # carries its facets whole into every program.
  target_compile_definitions(kestol_fmt INTERFACE FMT_HEADER_ONLY=1 FMT_STATIC_THOUSANDS_SEPARATOR=',')
  add_library(fmt::fmt ALIAS kestol_fmt)

  add_library(kestol_nlohmann_json INTERFACE)
  target_include_directories(kestol_nlohmann_json SYSTEM INTERFACE "${KESTOL_HOST_HEADERS}")
  add_library(nlohmann_json::nlohmann_json ALIAS kestol_nlohmann_json)
else()
  # Built on Windows itself (MSYS2): fmt and nlohmann-json as that system packages them.
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
endif()

enable_language(RC)

# Windows 10 is the oldest system the program runs on.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

# GoogleTest from the sources Debian ships, for the test programs that run under Wine.
macro(kestol_windows_gtest)
  if(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
  endif()
endmacro()

# Small executables: optimised for size (after the build type's own level, so it wins), each
# function and datum in its own section, so that the linker drops whatever nothing reaches.
add_compile_options(-Os -ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
