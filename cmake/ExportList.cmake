# Turns a library's export list (lines "NAME ORDINAL", '#' starts a comment) into
#  - a linker version script that exports exactly those names and hides everything else, and
#  - a C table of name, ordinal and address that the library registers with the platform
#    so that a caller can bind an export by ordinal.

# The names and ordinals of an export list, in its order.
function(lp_read_export_list list_file names_var ordinals_var)
  file(STRINGS ${list_file} lines)
  set(names "")
  set(ordinals "")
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
    list(APPEND names ${CMAKE_MATCH_1})
    list(APPEND ordinals ${CMAKE_MATCH_2})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  set(${names_var} ${names} PARENT_SCOPE)
  set(${ordinals_var} ${ordinals} PARENT_SCOPE)
endfunction()

# A library's export list: the linker's version script and its ordinal table.
function(lp_export_list target module list_file)
  lp_read_export_list(${list_file} names ordinals)
  set(map "{\n  global:\n")
  set(decls "")
  set(rows "")
  set(count 0)
  foreach(name ordinal IN ZIP_LISTS names ordinals)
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
  target_sources(${target} PRIVATE ${gen}.c)
  target_link_options(${target} PRIVATE -Wl,--version-script=${gen}.map -Wl,-Bsymbolic
                      ${LP_NO_UNDEFINED})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${gen}.map)
endfunction()

# The ordinal table of a module that the platform itself provides (NDDEAPI, NETAPI): the
# functions are the platform's own, declared in its headers; the table is
# <MODULE>_ExportTable with <MODULE>_ExportCount entries, which the platform registers.
function(lp_module_table target module list_file)
  lp_read_export_list(${list_file} names ordinals)
  set(rows "")
  set(count 0)
  foreach(name ordinal IN ZIP_LISTS names ordinals)
    string(APPEND rows "    {\"${name}\", ${ordinal}, (void*)&${name}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  # C, so that the table is constant data, there before any constructor registers it.
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${module}_table.c)
  file(WRITE ${gen}.tmp
"/* Generated from ${list_file}; do not edit. */\n#include \"w16.h\"\n\n\
const W16Export ${module}_ExportTable[] = {\n${rows}};\n\
const int ${module}_ExportCount = ${count};\n")
  configure_file(${gen}.tmp ${gen} COPYONLY)
  target_sources(${target} PRIVATE ${gen})
endfunction()
