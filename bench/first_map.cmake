# framedemo's first complete map of the coastline query against the
# stand-in data server, warm caches beside an empty one.
if(TARGET framedemo AND TARGET keldar-dataserver)
  add_executable(bench_first_map ${CMAKE_CURRENT_LIST_DIR}/first_map/bench_first_map.cpp)
  target_include_directories(bench_first_map PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(bench_first_map framedemo keldar-dataserver)
  target_compile_definitions(bench_first_map PRIVATE KELDAR_FRAMEDEMO="$<TARGET_FILE:framedemo>"
                             KELDAR_DATASERVER="$<TARGET_FILE:keldar-dataserver>"
                             KELDAR_CATALOGUE="${CMAKE_SOURCE_DIR}/server/catalogue/default")
endif()
