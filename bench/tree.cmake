# A tree of 10,000 rows three levels deep filled through the tree view and
# shown open, beside the same rows in a QStandardItemModel in a QTreeView;
# run under the offscreen platform.
if(KELDAR_QT)
  add_executable(bench_tree ${CMAKE_CURRENT_LIST_DIR}/bench_tree.cpp)
  target_link_libraries(bench_tree PRIVATE toolkit_qt app)
endif()
