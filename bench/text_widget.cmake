# The text widget: 10,000 mixed Japanese and English characters into a
# 400-pixel VDraw widget until its picture is stable, beside QTextDocument
# laying out and painting the same text into a 400-pixel QImage.
if(KELDAR_QT)
  add_executable(bench_text_widget ${CMAKE_CURRENT_LIST_DIR}/bench_text_widget.cpp
                 ${CMAKE_SOURCE_DIR}/tools/qn/language.cpp ${CMAKE_SOURCE_DIR}/tools/qn/script_run.cpp)
  target_link_libraries(bench_text_widget PRIVATE toolkit_bindings app lang builtins qnstart viewer_resource)
endif()
