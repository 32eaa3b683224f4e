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

find_package(libzip CONFIG QUIET)

# Copies the libsodium DLL beside a Windows program that links the updater.
function(kestol_beside_sodium target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KESTOL_LIBSODIUM_DLL}"
            "$<TARGET_FILE_DIR:${target}>")
endfunction()
