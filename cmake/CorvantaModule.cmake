# corvanta_module(NAME SOURCES file... [LOADS module...] [LIBS target...])
# One static library per deliverable, named corvanta_NAME. LOADS names the other
# deliverables it loads; LIBS the outside libraries it calls. Every module sees the
# platform layer (host, engine and package stand-ins).
function(corvanta_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LOADS;LIBS" ${ARGN})
  set(target corvanta_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC corvanta_platform ${ARG_LIBS})
  foreach(loaded IN LISTS ARG_LOADS)
    target_link_libraries(${target} PUBLIC corvanta_${loaded})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CORVANTA_MODULES ${target})
endfunction()
