# Saving and loading 1,000 nodes of 256 x 256 RGB through a matrix file,
# beside SQLite holding the same node bytes as blobs keyed by dim code in
# one table; built where SQLite's development files are installed
# (scripts/packages/matrix.list).
find_path(keldar_mtx_sqlite_include sqlite3.h)
find_library(keldar_mtx_sqlite_lib sqlite3)
if(keldar_mtx_sqlite_include AND keldar_mtx_sqlite_lib)
  add_executable(bench_mtx ${CMAKE_CURRENT_LIST_DIR}/mtx/bench_mtx.cpp)
  target_include_directories(bench_mtx PRIVATE ${keldar_mtx_sqlite_include})
  target_link_libraries(bench_mtx PRIVATE matrix builtins app ${keldar_mtx_sqlite_lib})
else()
  message(STATUS "bench_mtx left out: SQLite development files are missing")
endif()
