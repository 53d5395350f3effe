# The evaluator and the core builtins.
list(APPEND lang_sources
  ${CMAKE_CURRENT_LIST_DIR}/eval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_apply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_caret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_shortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_condition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eval_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/define.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/lambda.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/arith.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin/wait.cpp
)
