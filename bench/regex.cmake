# Pattern matching beside PCRE2 (without its JIT) on the same texts, and
# the equivalence tables' conversions per second.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
add_executable(bench_regex ${CMAKE_CURRENT_LIST_DIR}/bench_regex.cpp)
target_link_libraries(bench_regex PRIVATE runtime benchmark::benchmark PkgConfig::PCRE2)
