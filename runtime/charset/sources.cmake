# The equivalence tables: the ring walks, the composite codes, and the
# tables themselves, generated at build time by gen_charset.py from the
# published mappings in KELDAR_CHARMAPS_DIR and JIS X 0212 from perl's
# Encode. Included by the charcode core list, so that every build of the
# code managers has them.
set(KELDAR_CHARMAPS_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../shared/data/charmaps"
    CACHE PATH "Folder of the published character-set mappings")
set(_charset_out "${CMAKE_BINARY_DIR}/generated/runtime/charset")
set(KELDAR_CHARSET_GENERATED "${_charset_out}/charset_tables.cpp")
file(GLOB _charset_maps "${KELDAR_CHARMAPS_DIR}/*/*.TXT")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT "${KELDAR_CHARSET_GENERATED}" "${_charset_out}/charset_rings.bin"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_charset_out}"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_LIST_DIR}/gen_charset.py"
          "${KELDAR_CHARMAPS_DIR}" "${KELDAR_CHARSET_GENERATED}" "${_charset_out}/charset_rings.bin"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/gen_charset.py" ${_charset_maps}
  COMMENT "Generating the character equivalence tables"
  VERBATIM)
set(KELDAR_CHARSET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/code_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combine.cpp
  ${KELDAR_CHARSET_GENERATED}
)
