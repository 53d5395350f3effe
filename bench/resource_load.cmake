# Loading the stand-in data server's catalogue: from an empty registry over
# loopback, and from the warm resource cache with the server stopped. Each
# benchmark runs once per process (the registry keeps what it loaded): run
# bench_resource_load --benchmark_filter=FromServer, then =FromCache.
if(TARGET builtins_test_support AND TARGET keldar-dataserver)
  add_executable(bench_resource_load ${CMAKE_CURRENT_LIST_DIR}/resource_load/bench_resource_load.cpp
    ${CMAKE_SOURCE_DIR}/tests/viewer/resource/registry/registry_fixture.cpp)
  target_link_libraries(bench_resource_load PRIVATE viewer_resource builtins_test_support benchmark::benchmark)
  add_dependencies(bench_resource_load keldar-dataserver)
  target_compile_definitions(bench_resource_load PRIVATE
    KELDAR_CATALOGUE="${CMAKE_SOURCE_DIR}/server/catalogue/default"
    KELDAR_DATASERVER="$<TARGET_FILE:keldar-dataserver>")
endif()
