# Redraws of a 600 x 400 raw plane through the view agent over loopback
# beside the same redraws of a local twin frame in this process.
if(TARGET keldar-viewagent AND TARGET keldar-dataserver)
  add_executable(bench_viewagent ${CMAKE_CURRENT_LIST_DIR}/viewagent/bench_viewagent.cpp)
  target_link_libraries(bench_viewagent PRIVATE app_mapframe tool_frame_start viewer_frame_coordinate app)
  add_dependencies(bench_viewagent keldar-viewagent keldar-dataserver)
  target_compile_definitions(bench_viewagent PRIVATE
    KELDAR_VIEWAGENT="$<TARGET_FILE:keldar-viewagent>"
    KELDAR_DATASERVER="$<TARGET_FILE:keldar-dataserver>"
    KELDAR_CATALOGUE="${CMAKE_SOURCE_DIR}/server/catalogue/default")
endif()
