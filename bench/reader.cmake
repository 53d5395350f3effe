# Reader throughput on XML-level and S-expression text beside libxml2's
# xmlReadMemory on the same XML.
find_package(LibXml2 REQUIRED)
add_executable(bench_reader ${CMAKE_CURRENT_LIST_DIR}/bench_reader.cpp)
target_link_libraries(bench_reader PRIVATE lang bench_runtime LibXml2::LibXml2)
