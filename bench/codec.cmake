# The codec glue beside libjpeg-turbo's TurboJPEG and giflib on the same
# images.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(GIF REQUIRED)
add_executable(bench_codec ${CMAKE_CURRENT_LIST_DIR}/codec/bench_codec.cpp)
target_link_libraries(bench_codec PRIVATE matrix_codec benchmark::benchmark PkgConfig::TURBOJPEG GIF::GIF)
target_compile_definitions(bench_codec PRIVATE
  KELDAR_CODEC_FIXTURE_SCRIPT="${CMAKE_SOURCE_DIR}/tests/matrix/codec/make_fixtures.py"
  KELDAR_EARTH_JPG="/usr/share/xplanet/images/earth.jpg")
