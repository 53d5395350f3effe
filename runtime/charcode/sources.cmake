# The code managers and conversions that need no tasks, by themselves: the
# runtime library and the fuzz targets both build them. The Unicode
# encodings reach the Japanese sets through the equivalence tables.
include(${CMAKE_CURRENT_LIST_DIR}/../charset/sources.cmake)
set(KELDAR_CHARCODE_CORE_SOURCES
  ${KELDAR_CHARSET_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/code_space.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hankaku_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jis0208_unicode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jis0208_unicode_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_ascii.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_sjis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_jis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_euc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_internal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_utf16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_ucs4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_code_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convert_core.cpp
)
