# The reader (lexer of both levels, parser with delayed values), the
# printer and the site name.
list(APPEND lang_sources
  ${CMAKE_CURRENT_LIST_DIR}/lex_number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_char.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_entity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_atom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_raw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_sexp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_xml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_xml_number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_limits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_gc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_realize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_stack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_apply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse_error_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/site_name.cpp
)
list(APPEND lang_sources
  ${CMAKE_CURRENT_LIST_DIR}/print_out.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_sexp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_census.cpp
)
