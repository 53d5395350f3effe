# The record store's trees beside SQLite, LMDB, GDBM and Berkeley DB; built
# only where all four are installed (scripts/packages/store.list).
find_path(keldar_sqlite_include sqlite3.h)
find_library(keldar_sqlite_lib sqlite3)
find_path(keldar_lmdb_include lmdb.h)
find_library(keldar_lmdb_lib lmdb)
find_path(keldar_gdbm_include gdbm.h)
find_library(keldar_gdbm_lib gdbm)
find_path(keldar_bdb_include db.h)
find_library(keldar_bdb_lib db)
if(keldar_sqlite_include AND keldar_sqlite_lib AND keldar_lmdb_include AND keldar_lmdb_lib AND keldar_gdbm_include
   AND keldar_gdbm_lib AND keldar_bdb_include AND keldar_bdb_lib)
  add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/bench_store.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_store_peers.cpp)
  target_include_directories(bench_store PRIVATE ${keldar_sqlite_include} ${keldar_lmdb_include} ${keldar_gdbm_include}
                                                 ${keldar_bdb_include})
  target_link_libraries(bench_store PRIVATE store benchmark::benchmark ${keldar_sqlite_lib} ${keldar_lmdb_lib}
                                            ${keldar_gdbm_lib} ${keldar_bdb_lib})
else()
  message(STATUS "bench_store left out: SQLite, LMDB, GDBM or Berkeley DB development files are missing")
endif()
