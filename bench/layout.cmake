# One layout pass over 10,000 toolkit objects, with null panes and with
# real Qt panes, beside the same tree of QWidgets in box and grid layouts
# (offscreen platform).
if(KELDAR_QT)
  add_executable(bench_layout ${CMAKE_CURRENT_LIST_DIR}/bench_layout.cpp)
  target_link_libraries(bench_layout PRIVATE bench_runtime toolkit_test_support toolkit_qt Qt6::Widgets)
endif()
