# Turns a library's export list (lines "NAME ORDINAL", '#' starts a comment) into
#  - a linker version script that exports exactly those names and hides everything else, and
#  - a C table of name, ordinal and address that the library registers with the platform
#    so that a caller can bind an export by ordinal.
function(lp_export_list target module list_file)
  file(STRINGS ${list_file} lines)
  set(map "{\n  global:\n")
  set(decls "")
  set(rows "")
  set(count 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+)$" ok "${line}")
    if(NOT ok)
      message(FATAL_ERROR "${list_file}: bad export line '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    string(APPEND map "    ${name};\n")
    string(APPEND decls "extern void ${name}(void);\n")
    string(APPEND rows "    {\"${name}\", ${ordinal}, (void*)&${name}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports)
  file(WRITE ${gen}.map.tmp "${map}")
  file(WRITE ${gen}.c.tmp
"/* Generated from ${list_file}; do not edit. */\n#include \"w16.h\"\n${decls}\n\
const W16Export ${module}_ExportTable[] = {\n${rows}};\n\
const int ${module}_ExportCount = ${count};\n")
  configure_file(${gen}.map.tmp ${gen}.map COPYONLY)
  configure_file(${gen}.c.tmp ${gen}.c COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  target_sources(${target} PRIVATE ${gen}.c)
  target_link_options(${target} PRIVATE -Wl,--version-script=${gen}.map -Wl,-Bsymbolic
                      ${LP_NO_UNDEFINED})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${gen}.map)
endfunction()
