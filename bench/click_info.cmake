# Click information: cards by GetInfo batches formatted by the card style,
# beside plain Get round trips of the same reply size.
add_executable(bench_click_info ${CMAKE_CURRENT_LIST_DIR}/click_info/bench_click_info.cpp)
target_link_libraries(bench_click_info PRIVATE viewer_frame_info viewer_radar_style tool_frame_start app builtins)
add_dependencies(bench_click_info keldar-dataserver)
target_compile_definitions(bench_click_info PRIVATE
  KELDAR_DATASERVER="$<TARGET_FILE:keldar-dataserver>"
  KELDAR_DEFAULT_CATALOGUE="${CMAKE_SOURCE_DIR}/server/catalogue/default")
