# A full redraw of a plane and of a globe frame over the Natural Earth
# countries after a move, beside cairo filling and stroking the same
# polygons projected beforehand (by PROJ for the globe).
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KELDAR_CAIRO IMPORTED_TARGET cairo)
endif()
find_path(KELDAR_PROJ_INCLUDE proj.h)
find_library(KELDAR_PROJ_LIBRARY proj)
if(KELDAR_CAIRO_FOUND AND KELDAR_PROJ_INCLUDE AND KELDAR_PROJ_LIBRARY)
  get_filename_component(keldar_bench_shared "${CMAKE_SOURCE_DIR}/../shared/data" ABSOLUTE)
  add_executable(bench_frames_redraw ${CMAKE_CURRENT_LIST_DIR}/frames_redraw/bench_frames_redraw.cpp)
  target_include_directories(bench_frames_redraw PRIVATE ${KELDAR_PROJ_INCLUDE})
  target_link_libraries(bench_frames_redraw PRIVATE tool_frame_start viewer_frame viewer_vector bench_runtime
                        benchmark::benchmark PkgConfig::KELDAR_CAIRO ${KELDAR_PROJ_LIBRARY})
  target_compile_definitions(bench_frames_redraw PRIVATE
    KELDAR_LAND_POLYGONS_SCRIPT="${CMAKE_SOURCE_DIR}/tests/viewer/vector/land_polygons.py"
    KELDAR_NATURAL_EARTH_SHP="${keldar_bench_shared}/naturalearth/naturalearth_lowres.shp")
endif()
