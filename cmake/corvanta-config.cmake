# The installed package's targets: corvanta::strategy, what a strategy library links to
# be loaded by the installed program. Its headers use fmt's, as the program's do.
include(CMakeFindDependencyMacro)
find_dependency(fmt)
include(${CMAKE_CURRENT_LIST_DIR}/corvanta-targets.cmake)
