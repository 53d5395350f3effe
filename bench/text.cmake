# The text layout: a 1 MB mixed Japanese and English document laid out at
# 600 pixels into pictures by textlayout beside pango-view, and map labels
# per second.
add_executable(bench_text ${CMAKE_CURRENT_LIST_DIR}/text/bench_text.cpp)
target_link_libraries(bench_text PRIVATE text lang builtins qnstart bench_runtime)
target_compile_definitions(bench_text PRIVATE KELDAR_TEXTLAYOUT="$<TARGET_FILE:textlayout>")
add_dependencies(bench_text textlayout)
