# libsodium for the Windows build: the x64 DLL of the NuGet package "libsodium" (its version
# pinned in packaging/libsodium/libsodium-windows.csproj), restored with the dotnet client into
# the build tree, and the headers of Debian's libsodium-dev, which the DLL's interface matches.
# KESTOL_LIBSODIUM_WINDOWS may point at an unpacked package instead.
set(KESTOL_LIBSODIUM_WINDOWS "" CACHE PATH "An unpacked NuGet libsodium package")
set(sodium_package "${KESTOL_LIBSODIUM_WINDOWS}")
if(NOT sodium_package)
  set(project_file "${PROJECT_SOURCE_DIR}/packaging/libsodium/libsodium-windows.csproj")
  file(STRINGS "${project_file}" reference REGEX "Include=\"libsodium\"")
  string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" sodium_version "${reference}")
  set(restored "${CMAKE_BINARY_DIR}/nuget")
  set(sodium_package "${restored}/libsodium/${sodium_version}")
  if(NOT EXISTS "${sodium_package}/runtimes/win-x64/native/libsodium.dll")
    find_program(DOTNET dotnet)
    if(NOT DOTNET)
      message(FATAL_ERROR "libsodium for Windows is restored with dotnet, which is missing; "
                          "or set KESTOL_LIBSODIUM_WINDOWS to an unpacked libsodium package")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              ${DOTNET} restore "${project_file}" --packages "${restored}"
              "-p:BaseIntermediateOutputPath=${restored}/obj-libsodium/"
      RESULT_VARIABLE restore_status OUTPUT_QUIET)
    if(NOT restore_status EQUAL 0)
      message(FATAL_ERROR "dotnet could not restore libsodium ${sodium_version}")
    endif()
  endif()
endif()
set(KESTOL_LIBSODIUM_DLL "${sodium_package}/runtimes/win-x64/native/libsodium.dll"
    CACHE INTERNAL "The libsodium DLL that Windows programs load from beside themselves")
if(NOT EXISTS "${KESTOL_LIBSODIUM_DLL}")
  message(FATAL_ERROR "${sodium_package} has no runtimes/win-x64/native/libsodium.dll")
endif()

set(sodium_headers "${CMAKE_BINARY_DIR}/sodium-headers")
file(MAKE_DIRECTORY "${sodium_headers}")
foreach(entry sodium.h sodium)
  if(NOT EXISTS "/usr/include/${entry}")
    message(FATAL_ERROR "/usr/include/${entry} is missing: run tools/install-deps")
  endif()
  file(CREATE_LINK "/usr/include/${entry}" "${sodium_headers}/${entry}" SYMBOLIC)
endforeach()

# mingw-w64's linker links against a DLL's exports directly.
add_library(kestol_sodium SHARED IMPORTED GLOBAL)
set_target_properties(kestol_sodium PROPERTIES
  IMPORTED_LOCATION "${KESTOL_LIBSODIUM_DLL}"
  IMPORTED_IMPLIB "${KESTOL_LIBSODIUM_DLL}"
  INTERFACE_INCLUDE_DIRECTORIES "${sodium_headers}")

# libzip for the Windows build: Debian's own source of the version the Linux build links (the
# orig tarball of bookworm's libzip 1.7.3, pinned by its SHA-256), built once into the build tree
# as a static library with stored and deflated entries only: no bzip2, xz or encryption, none of
# its tools, tests or examples. zlib is Debian's libz-mingw-w64-dev, linked in statically.
# KESTOL_LIBZIP_TARBALL may name a copy of the tarball instead of the download.
set(KESTOL_LIBZIP_TARBALL "" CACHE FILEPATH "A copy of libzip_1.7.3.orig.tar.xz")
set(libzip_version 1.7.3)
set(libzip_sha256 a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132)
set(libzip_url
    "http://deb.debian.org/debian/pool/main/libz/libzip/libzip_${libzip_version}.orig.tar.xz")
set(libzip_root "${CMAKE_BINARY_DIR}/libzip")
set(libzip_prefix "${libzip_root}/install")
set(libzip_stamp "${libzip_root}/built-from-${libzip_sha256}")

find_library(KESTOL_ZLIB_STATIC NAMES libz.a)
find_path(KESTOL_ZLIB_INCLUDE zlib.h)
if(NOT KESTOL_ZLIB_STATIC OR NOT KESTOL_ZLIB_INCLUDE)
  message(FATAL_ERROR "zlib for Windows (libz.a, zlib.h) is missing: run tools/install-deps")
endif()

if(NOT EXISTS "${libzip_stamp}")
  file(REMOVE_RECURSE "${libzip_root}")
  set(tarball "${KESTOL_LIBZIP_TARBALL}")
  if(NOT tarball)
    set(tarball "${libzip_root}/libzip_${libzip_version}.orig.tar.xz")
    file(DOWNLOAD "${libzip_url}" "${tarball}" EXPECTED_HASH SHA256=${libzip_sha256}
         STATUS download_status)
    list(GET download_status 0 download_code)
    if(NOT download_code EQUAL 0)
      list(GET download_status 1 download_text)
      message(FATAL_ERROR "libzip's source could not be downloaded from ${libzip_url}: "
                          "${download_text}; or set KESTOL_LIBZIP_TARBALL to a copy of it")
    endif()
  else()
    file(SHA256 "${tarball}" tarball_sha256)
    if(NOT tarball_sha256 STREQUAL libzip_sha256)
      message(FATAL_ERROR "${tarball} is not libzip ${libzip_version}'s source "
                          "(SHA-256 ${tarball_sha256}, expected ${libzip_sha256})")
    endif()
  endif()
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${libzip_root}/source")

  set(libzip_options
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
    -DZLIB_LIBRARY=${KESTOL_ZLIB_STATIC} -DZLIB_INCLUDE_DIR=${KESTOL_ZLIB_INCLUDE}
    # As small as the program's own code, so that the linker drops what nothing reaches.
    -DCMAKE_BUILD_TYPE=MinSizeRel "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
    "-DCMAKE_INSTALL_PREFIX=${libzip_prefix}" -DCMAKE_INSTALL_LIBDIR=lib)
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND libzip_options "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  else()
    list(APPEND libzip_options "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}")
  endif()
  if(CMAKE_C_COMPILER_LAUNCHER)
    list(APPEND libzip_options "-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}")
  endif()
  message(STATUS "Building libzip ${libzip_version} for Windows into ${libzip_root}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${libzip_root}/source/libzip-${libzip_version}"
            -B "${libzip_root}/build" -G "${CMAKE_GENERATOR}" ${libzip_options}
    RESULT_VARIABLE libzip_status OUTPUT_FILE "${libzip_root}/configure.log"
    ERROR_FILE "${libzip_root}/configure.log")
  if(libzip_status EQUAL 0)
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build "${libzip_root}/build" --target install --parallel 2
      RESULT_VARIABLE libzip_status OUTPUT_FILE "${libzip_root}/build.log"
      ERROR_FILE "${libzip_root}/build.log")
  endif()
  if(NOT libzip_status EQUAL 0 OR NOT EXISTS "${libzip_prefix}/lib/libzip.a")
    message(FATAL_ERROR "libzip ${libzip_version} did not build for Windows: see "
                        "${libzip_root}/configure.log and ${libzip_root}/build.log")
  endif()
  file(TOUCH "${libzip_stamp}")
endif()

# ZIP_STATIC comes with the installed zipconf.h; the system's random source needs advapi32.
add_library(libzip::zip STATIC IMPORTED GLOBAL)
set_target_properties(libzip::zip PROPERTIES
  IMPORTED_LOCATION "${libzip_prefix}/lib/libzip.a"
  INTERFACE_INCLUDE_DIRECTORIES "${libzip_prefix}/include"
  INTERFACE_LINK_LIBRARIES "${KESTOL_ZLIB_STATIC};advapi32")

# Copies the libsodium DLL beside a Windows program that links the updater.
function(kestol_beside_sodium target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KESTOL_LIBSODIUM_DLL}"
            "$<TARGET_FILE_DIR:${target}>")
endfunction()
