# Point conversions through a mapping chain beside PROJ converting the same
# points (the PROJ side is left out when libproj-dev is missing).
add_executable(bench_maps ${CMAKE_CURRENT_LIST_DIR}/bench_maps.cpp)
target_link_libraries(bench_maps PRIVATE viewer_resource bench_runtime)
find_path(KELDAR_PROJ_INCLUDE proj.h)
find_library(KELDAR_PROJ_LIBRARY proj)
if(KELDAR_PROJ_INCLUDE AND KELDAR_PROJ_LIBRARY)
  target_include_directories(bench_maps PRIVATE ${KELDAR_PROJ_INCLUDE})
  target_link_libraries(bench_maps PRIVATE ${KELDAR_PROJ_LIBRARY})
  target_compile_definitions(bench_maps PRIVATE KELDAR_HAVE_PROJ=1)
endif()
