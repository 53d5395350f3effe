# A full 800 x 600 raster layer drawn through draw_pixel_data from a warm
# matrix at three zooms, beside pixman's nearest-neighbour scaled composite
# of the same decoded level into an 800 x 600 image.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KELDAR_PIXMAN IMPORTED_TARGET pixman-1)
endif()
if(KELDAR_PIXMAN_FOUND)
  add_executable(bench_raster_draw ${CMAKE_CURRENT_LIST_DIR}/raster_draw/bench_raster_draw.cpp)
  target_link_libraries(bench_raster_draw PRIVATE viewer_frame_raster builtins bench_runtime PkgConfig::KELDAR_PIXMAN)
endif()
