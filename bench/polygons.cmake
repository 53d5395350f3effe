# The parity fill of the Natural Earth land polygons beside cairo's aliased
# even-odd fill of the same integer vertices into an A8 surface.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(KELDAR_CAIRO IMPORTED_TARGET cairo)
endif()
if(KELDAR_CAIRO_FOUND)
  get_filename_component(keldar_bench_shared "${CMAKE_SOURCE_DIR}/../shared/data" ABSOLUTE)
  add_executable(bench_polygons ${CMAKE_CURRENT_LIST_DIR}/polygons/bench_polygons.cpp)
  target_link_libraries(bench_polygons PRIVATE viewer_vector benchmark::benchmark PkgConfig::KELDAR_CAIRO)
  target_compile_definitions(bench_polygons PRIVATE
    KELDAR_LAND_POLYGONS_SCRIPT="${CMAKE_SOURCE_DIR}/tests/viewer/vector/land_polygons.py"
    KELDAR_NATURAL_EARTH_SHP="${keldar_bench_shared}/naturalearth/naturalearth_lowres.shp")
endif()
