# The build-time configuration: what packagers may set, how each value is checked, and the
# small library that compiles one set of values into a program.

# Fails the configure step with a clear message when <value> is not a usable web origin.
function(kestol_check_web_origin name value)
  # An https origin anywhere; plain http only on loopback, so tests can serve the web application.
  set(host "[A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\]")
  if(NOT value MATCHES "^https://(${host})(:[0-9]+)?(/[^?# \t\r\n]*)?$"
     AND NOT value MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/[^?# \t\r\n]*)?$")
    message(FATAL_ERROR
      "${name} must be an https address with a host and at most a path, such as "
      "https://kestol.example (plain http is accepted only on loopback); got '${value}'")
  endif()
endfunction()

function(kestol_check_update_endpoint name value)
  if(NOT value MATCHES "^https://[^/?#@ \t\r\n]+/[^ \t\r\n]*$")
    message(FATAL_ERROR
      "${name} must be an https address of the update feed, such as "
      "https://download.kestol.example/desktop/stable.json; got '${value}'")
  endif()
endfunction()

# A minisign public key, as base64 of the whole key file: an untrusted comment line and the key
# line (base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key).
function(kestol_check_pubkey name value)
  set(problem "")
  if(NOT value MATCHES "^[A-Za-z0-9+/]+=*$")
    set(problem "it is not base64 text")
  endif()
  if(problem STREQUAL "")
    # Through a pipe, not a file: checks of several values may run at once in one folder.
    execute_process(COMMAND printf %s "${value}"
                    COMMAND base64 -d
                    OUTPUT_VARIABLE decoded RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(problem "it does not decode as base64")
    elseif(NOT decoded MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+=*\r?\n?$")
      set(problem "it does not hold a minisign public-key file")
    else()
      string(REGEX MATCH "\n(RW[A-Za-z0-9+/]+=*)" _ "${decoded}")
      string(LENGTH "${CMAKE_MATCH_1}" key_length)
      if(NOT key_length EQUAL 56)
        set(problem "its key line is not a 42-byte Ed25519 key")
      endif()
    endif()
  endif()
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR
      "${name} must be the base64 text of a minisign public-key file (base64 -w0 minisign.pub); "
      "${problem}")
  endif()
endfunction()

# The installer kind a build is packaged as; empty only for a build that is not packaged.
set(KESTOL_PACKAGE_KINDS deb rpm appimage msi nsis)
function(kestol_check_bundle_type name value)
  list(FIND KESTOL_PACKAGE_KINDS "${value}" index)
  if(NOT "${value}" STREQUAL "" AND index EQUAL -1)
    list(JOIN KESTOL_PACKAGE_KINDS ", " kinds)
    message(FATAL_ERROR "${name} must name a package kind, one of: ${kinds}; got '${value}'")
  endif()
endfunction()

function(kestol_check_settings)
  kestol_check_web_origin(KESTOL_WEB_ORIGIN "${KESTOL_WEB_ORIGIN}")
  kestol_check_update_endpoint(KESTOL_UPDATE_ENDPOINT "${KESTOL_UPDATE_ENDPOINT}")
  kestol_check_pubkey(KESTOL_UPDATE_PUBKEY "${KESTOL_UPDATE_PUBKEY}")
  kestol_check_bundle_type(KESTOL_BUNDLE_TYPE "${KESTOL_BUNDLE_TYPE}")
endfunction()

# kestol_add_build_settings(<target> WEB_ORIGIN <o> UPDATE_ENDPOINT <e> UPDATE_PUBKEY <k>
#                           BUNDLE_TYPE <b> LOG_STDERR <ON|OFF> [VERSION <X.Y.Z>] [TEST_PORTS])
#
# An object library defining the values that differ between builds (see src/config/config.h),
# linked as objects so that libraries which use them (the updater's user agent) find them
# wherever they come in the link.
# The program links one; test programs link their own with a loopback web origin. VERSION is the
# project's version unless a test build names another (an update's next version). TEST_PORTS, for
# the programs that window tests start, lets the test choose the loopback ports of WEB_ORIGIN and
# UPDATE_ENDPOINT at run time (cmake/test_build_settings.cpp.in).
set(KESTOL_SETTINGS_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in")
set(KESTOL_TEST_SETTINGS_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/test_build_settings.cpp.in")
function(kestol_add_build_settings target)
  cmake_parse_arguments(ARG "TEST_PORTS" "WEB_ORIGIN;UPDATE_ENDPOINT;UPDATE_PUBKEY;BUNDLE_TYPE;LOG_STDERR;VERSION"
                        "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT ARG_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${target} VERSION must be X.Y.Z; got '${ARG_VERSION}'")
  endif()
  kestol_check_web_origin("${target} WEB_ORIGIN" "${ARG_WEB_ORIGIN}")
  kestol_check_update_endpoint("${target} UPDATE_ENDPOINT" "${ARG_UPDATE_ENDPOINT}")
  kestol_check_pubkey("${target} UPDATE_PUBKEY" "${ARG_UPDATE_PUBKEY}")
  kestol_check_bundle_type("${target} BUNDLE_TYPE" "${ARG_BUNDLE_TYPE}")
  set(KESTOL_SETTING_VERSION "${ARG_VERSION}")
  set(KESTOL_SETTING_WEB_ORIGIN "${ARG_WEB_ORIGIN}")
  set(KESTOL_SETTING_UPDATE_ENDPOINT "${ARG_UPDATE_ENDPOINT}")
  set(KESTOL_SETTING_UPDATE_PUBKEY "${ARG_UPDATE_PUBKEY}")
  set(KESTOL_SETTING_BUNDLE_TYPE "${ARG_BUNDLE_TYPE}")
  if(ARG_LOG_STDERR)
    set(KESTOL_SETTING_LOG_STDERR "true")
  else()
    set(KESTOL_SETTING_LOG_STDERR "false")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  if(ARG_TEST_PORTS)
    configure_file("${KESTOL_TEST_SETTINGS_TEMPLATE}" "${out}" @ONLY)
  else()
    configure_file("${KESTOL_SETTINGS_TEMPLATE}" "${out}" @ONLY)
  endif()
  add_library(${target} OBJECT "${out}")
  target_link_libraries(${target} PUBLIC kestol_config)
endfunction()

# A release key pair for the test builds, made once per build tree with minisign, so that tests
# can sign packages the program accepts. Its secret half lives in the build tree only.
function(kestol_e2e_release_key out_var)
  set(dir "${CMAKE_BINARY_DIR}/e2e-release-key")
  if(NOT EXISTS "${dir}/minisign.pub")
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND "${MINISIGN}" -G -W -p "${dir}/minisign.pub" -s "${dir}/minisign.key"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test release key in ${dir}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 "${dir}/minisign.pub" OUTPUT_VARIABLE encoded
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()
