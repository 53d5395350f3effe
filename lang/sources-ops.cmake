# Typed operators and physical units.
list(APPEND lang_sources
  ${CMAKE_CURRENT_LIST_DIR}/ops_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_arith.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_bitwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops_cmp_sexp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_vector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_c_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_builtins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_init.cpp
)
