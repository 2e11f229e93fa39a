# The two charts, their drawing and the About window with its images. Included by this folder's
# CMakeLists.txt once the tervalis_ui target exists.
# The package names Qt6::PrintSupport as a dependency without finding it.
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)

target_sources(tervalis_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/about_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wod_charts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../resources/tervalis.qrc
)
set_target_properties(tervalis_ui PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(tervalis_ui PUBLIC QCustomPlotQt6::QCustomPlotQt6)
