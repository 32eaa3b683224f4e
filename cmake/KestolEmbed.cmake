# kestol_embed(<target> <header-name> NAMESPACE <ns> FILES <symbol>=<file>...)
#
# Compiles files into a target as constant byte arrays, so page scripts and the app page stay
# ordinary .js/.html files in the tree. The generated header declares, for every symbol,
#   inline constexpr std::string_view <symbol>
# in namespace <ns>. The header is regenerated whenever one of the files changes.
set(KESTOL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

function(kestol_embed target header)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${header}")
  set(pairs "")
  set(deps "")
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 symbol)
    list(GET parts 1 file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND pairs "${symbol}=${file}")
    list(APPEND deps "${file}")
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DNAMESPACE=${ARG_NAMESPACE}" "-DPAIRS=${pairs_arg}"
            -P "${KESTOL_EMBED_SCRIPT}"
    DEPENDS ${deps} "${KESTOL_EMBED_SCRIPT}"
    COMMENT "Embedding ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/embedded")
endfunction()
