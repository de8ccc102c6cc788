# corvanta_module(PATH [SOURCES extra.cpp...] [LOADS path...] [LIBS target...])
#
# One static library per deliverable, named by its module path: stock/data/tickerwall is
# src/corvanta/mod/stock/data/tickerwall.{hpp,cpp}, target corvanta_mod_stock_data_tickerwall,
# alias corvanta::mod::stock::data::tickerwall. SOURCES adds the further source files of a
# module split by concern (paths below src/corvanta/mod). LOADS names the deliverables it
# loads, by path; LIBS the outside libraries it calls. Every module sees the platform
# layer; only modules see src/ as an include root.
function(corvanta_module_target out path)
  string(REPLACE "/" "_" flat "${path}")
  set(${out} corvanta_mod_${flat} PARENT_SCOPE)
endfunction()

function(corvanta_module path)
  cmake_parse_arguments(ARG "" "" "SOURCES;LOADS;LIBS" ${ARGN})
  corvanta_module_target(target ${path})
  set(root ${PROJECT_SOURCE_DIR}/src/corvanta/mod)
  set(sources ${root}/${path}.cpp)
  foreach(extra IN LISTS ARG_SOURCES)
    list(APPEND sources ${root}/${extra})
  endforeach()
  add_library(${target} STATIC ${sources})
  string(REPLACE "/" "::" alias "corvanta::mod::${path}")
  add_library(${alias} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC corvanta_platform ${ARG_LIBS})
  foreach(loaded IN LISTS ARG_LOADS)
    corvanta_module_target(loaded_target ${loaded})
    target_link_libraries(${target} PUBLIC ${loaded_target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CORVANTA_MODULES ${target})
  # The declared loads and the further sources, read by the include check
  # (tests/include_check.py): "path=load,load|extra.cpp,extra.cpp".
  string(REPLACE ";" "," loads "${ARG_LOADS}")
  string(REPLACE ";" "," extras "${ARG_SOURCES}")
  set_property(GLOBAL APPEND PROPERTY CORVANTA_MODULE_LOADS "${path}=${loads}|${extras}")
endfunction()
