# Tests of the charts and the About window: one QApplication for the run, so the shared main.
# Included by this folder's CMakeLists.txt.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(tervalis_charts_test
  ${CMAKE_CURRENT_LIST_DIR}/about_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_graph_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_control_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form1_charts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wod_charts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_test_support.cpp
)
target_include_directories(tervalis_charts_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tervalis_charts_test PRIVATE tervalis::ui tervalis::wod Qt6::Test
                      GTest::gtest)
gtest_discover_tests(tervalis_charts_test DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
