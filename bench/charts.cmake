# Drawing speed of the two charts. Included by this folder's CMakeLists.txt.
add_executable(tervalis_chart_bench ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cpp)
target_link_libraries(tervalis_chart_bench PRIVATE tervalis::ui benchmark::benchmark)
