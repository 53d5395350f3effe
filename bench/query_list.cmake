# The query-thread list: 1,000 threads reported by a radar stand-in until
# their rows are laid out and shown, beside a QListWidget with the same
# 1,000 row texts, shown.
if(KELDAR_QT AND TARGET app_mapframe_query)
  add_executable(bench_query_list ${CMAKE_CURRENT_LIST_DIR}/query_list/bench_query_list.cpp
                 ${CMAKE_SOURCE_DIR}/tools/qn/language.cpp ${CMAKE_SOURCE_DIR}/tools/qn/script_run.cpp)
  target_link_libraries(bench_query_list PRIVATE app_mapframe_query toolkit_bindings app lang builtins qnstart
                        viewer_resource viewer_radar)
endif()
