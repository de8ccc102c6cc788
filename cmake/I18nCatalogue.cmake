# Compiles the Chinese catalogue of the localisation module (corvanta_mod_stock_utils_i18n) from its
# committed .po file with msgfmt, into the folder "translations" beside the module in the
# build tree, which the module searches by default.
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

set(corvanta_i18n_source ${CMAKE_CURRENT_SOURCE_DIR}/corvanta/mod/stock/utils/translations)
set(corvanta_i18n_output ${CMAKE_CURRENT_BINARY_DIR}/corvanta/mod/stock/utils/translations)
set(corvanta_i18n_po ${corvanta_i18n_source}/zh_Hans_CN/LC_MESSAGES/messages.po)
set(corvanta_i18n_mo ${corvanta_i18n_output}/zh_Hans_CN/LC_MESSAGES/messages.mo)

add_custom_command(
  OUTPUT ${corvanta_i18n_mo}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${corvanta_i18n_output}/zh_Hans_CN/LC_MESSAGES
  COMMAND ${MSGFMT_EXECUTABLE} --check -o ${corvanta_i18n_mo} ${corvanta_i18n_po}
  DEPENDS ${corvanta_i18n_po}
  COMMENT "Compiling the Chinese message catalogue"
  VERBATIM)
add_custom_target(corvanta_mod_stock_utils_i18n_catalogue DEPENDS ${corvanta_i18n_mo})
add_dependencies(corvanta_mod_stock_utils_i18n corvanta_mod_stock_utils_i18n_catalogue)
target_compile_definitions(corvanta_mod_stock_utils_i18n PRIVATE CORVANTA_TRANSLATIONS_DIR="${corvanta_i18n_output}")
