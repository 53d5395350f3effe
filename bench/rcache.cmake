# The resource cache's look-ups and stores beside SQLite holding the same
# pairs in one table; built where SQLite's development files are installed
# (scripts/packages/caches.list).
find_path(keldar_rcache_sqlite_include sqlite3.h)
find_library(keldar_rcache_sqlite_lib sqlite3)
if(keldar_rcache_sqlite_include AND keldar_rcache_sqlite_lib)
  add_executable(bench_rcache ${CMAKE_CURRENT_LIST_DIR}/bench_rcache.cpp)
  target_include_directories(bench_rcache PRIVATE ${keldar_rcache_sqlite_include})
  target_link_libraries(bench_rcache PRIVATE store benchmark::benchmark ${keldar_rcache_sqlite_lib})
else()
  message(STATUS "bench_rcache left out: SQLite development files are missing")
endif()
