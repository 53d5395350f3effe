# The evaluator beside other interpreters on the same small programs.
add_executable(bench_interp ${CMAKE_CURRENT_LIST_DIR}/interp/bench_interp.cpp)
target_link_libraries(bench_interp PRIVATE builtins lang bench_runtime)
add_dependencies(bench_interp qn)
target_compile_definitions(bench_interp PRIVATE
  KELDAR_INTERP_PROGRAMS="${CMAKE_CURRENT_LIST_DIR}/interp/programs"
  KELDAR_QN_TOOL="$<TARGET_FILE:qn>")
