# cmake -DLIST=api.list -DOUT=api.generated.hpp -P generate_api.cmake
# Writes the declarations of ONNX Runtime's C interface from the one list of the members we call
# (see api.list). Each listed member sits at its slot, the slots between are filled with unused
# pointers, and each member's offset is checked at compile time against its slot.
file(STRINGS "${LIST}" lines)
set(types "")
set(enums "")
set(members "")
set(asserts "")
set(index "")
set(next 0)
set(table "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^type ([A-Za-z_][A-Za-z_0-9]*)$")
    string(APPEND types "typedef struct ${CMAKE_MATCH_1} ${CMAKE_MATCH_1};\n")
  elseif(line MATCHES "^enum ([A-Za-z_][A-Za-z_0-9]*) ([a-z_0-9]+) (.+)$")
    set(name "${CMAKE_MATCH_1}")
    set(base "${CMAKE_MATCH_2}")
    string(REPLACE " " ";" values "${CMAKE_MATCH_3}")
    string(APPEND enums "enum ${name} VYX_ORT_BASE(${base}) {\n")
    foreach(v IN LISTS values)
      if(NOT v MATCHES "^([A-Za-z_][A-Za-z_0-9]*)=(-?[0-9]+)$")
        message(FATAL_ERROR "${LIST}: bad enum value '${v}' of ${name}")
      endif()
      string(APPEND enums "  ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2},\n")
    endforeach()
    string(APPEND enums "};\n#ifndef __cplusplus\ntypedef enum ${name} ${name};\n#endif\n")
  elseif(line MATCHES "^slot ([0-9]+) \\| ([A-Za-z_][A-Za-z_0-9]*) \\| ([^|]+) \\| (.+)$")
    set(slot "${CMAKE_MATCH_1}")
    set(member "${CMAKE_MATCH_2}")
    string(STRIP "${CMAKE_MATCH_3}" returns)
    string(STRIP "${CMAKE_MATCH_4}" params)
    if(returns STREQUAL "S")
      set(returns "OrtStatus*")
    endif()
    if(params STREQUAL "void")
      set(params "")
    endif()
    if(slot LESS next)
      message(FATAL_ERROR "${LIST}: slot ${slot} (${member}) is not above the slot before it")
    endif()
    if(slot GREATER next)
      math(EXPR gap "${slot} - ${next}")
      string(APPEND members "  void* unused_${next}[${gap}];\n")
    endif()
    string(APPEND members "  ${returns} (*${member})(${params});\n")
    string(APPEND asserts "VYX_ORT_ASSERT(offsetof(struct OrtApi, ${member}) == ${slot} * sizeof(void*));\n")
    string(APPEND index "    {\"${member}\", ${slot}},\n")
    math(EXPR next "${slot} + 1")
  elseif(line MATCHES "^table ([0-9]+)$")
    set(table "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${LIST}: cannot read the line '${line}'")
  endif()
endforeach()
if(table STREQUAL "")
  message(FATAL_ERROR "${LIST}: no 'table' line")
endif()
if(next GREATER table)
  message(FATAL_ERROR "${LIST}: a slot lies beyond the table's ${table} slots")
endif()
if(table GREATER next)
  math(EXPR gap "${table} - ${next}")
  string(APPEND members "  void* unused_${next}[${gap}];\n")
endif()

set(text "// Generated from src/t_ai/ort/api.list by src/t_ai/ort/generate_api.cmake: do not edit.
// C++ sees it in namespace vyx::ai::ort::c; C (the benchmark's bare caller) sees the same names.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <utility>
#define VYX_ORT_ASSERT(x) static_assert(x)
#define VYX_ORT_BASE(type) : type
namespace vyx::ai::ort::c {
#else
#define VYX_ORT_ASSERT(x) _Static_assert(x, #x)
#define VYX_ORT_BASE(type)
#endif

${types}
${enums}
// The function table of API version 22 as far as we call it; unused slots are placeholders.
struct OrtApi {
${members}};
${asserts}// The table of version 22 ends here; later versions only append.
VYX_ORT_ASSERT(sizeof(struct OrtApi) == ${table} * sizeof(void*));
#ifdef __cplusplus
inline constexpr std::size_t kApiSlots = ${table};

// The listed members and their slots, for the tests.
inline constexpr std::pair<const char*, std::size_t> kApiMembers[] = {
${index}};

}  // namespace vyx::ai::ort::c
#endif
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
