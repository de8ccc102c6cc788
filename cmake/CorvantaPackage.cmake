# The installed package (cmake --install): the program with its drawing library beside
# it, where the program looks for it; the platform's headers, which a strategy library
# compiles against; and the CMake package whose corvanta::strategy target builds one:
#   find_package(corvanta REQUIRED)
#   target_link_libraries(my_strategy PRIVATE corvanta::strategy)
install(TARGETS corvanta RUNTIME DESTINATION bin)
install(TARGETS corvanta_drawing LIBRARY DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/host ${PROJECT_SOURCE_DIR}/platform/ztquant
                  ${PROJECT_SOURCE_DIR}/platform/corvanta
        DESTINATION include/corvanta FILES_MATCHING PATTERN "*.hpp")

set_target_properties(corvanta_strategy PROPERTIES EXPORT_NAME strategy)
install(TARGETS corvanta_strategy EXPORT corvanta_targets)
install(EXPORT corvanta_targets NAMESPACE corvanta:: FILE corvanta-targets.cmake DESTINATION lib/cmake/corvanta)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/corvanta-config.cmake ${PROJECT_SOURCE_DIR}/cmake/strategy_shared_symbols.list
        DESTINATION lib/cmake/corvanta)
