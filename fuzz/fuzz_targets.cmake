# The fuzz targets and the libraries each one needs; shared by the fuzz build and the replay
# tests of the normal build.

# The conf.ini parser is Qt-free but lives with the window's sources; without the window build
# it is compiled here from its source.
if(NOT TARGET tervalis::config AND EXISTS ${PROJECT_SOURCE_DIR}/src/ui/conf_ini.cpp)
  add_library(tervalis_fuzz_config STATIC ${PROJECT_SOURCE_DIR}/src/ui/conf_ini.cpp)
  target_link_libraries(tervalis_fuzz_config PUBLIC tervalis::model)
  add_library(tervalis::config ALIAS tervalis_fuzz_config)
endif()

set(TERVALIS_FUZZ_TARGETS capture wod naming)
set(TERVALIS_FUZZ_LIBS_capture tervalis::capture tervalis::model)
set(TERVALIS_FUZZ_LIBS_wod tervalis::wod tervalis::model)
set(TERVALIS_FUZZ_LIBS_naming tervalis::export tervalis::model)
if(TARGET tervalis::config)
  list(APPEND TERVALIS_FUZZ_TARGETS conf_ini)
  set(TERVALIS_FUZZ_LIBS_conf_ini tervalis::config)
endif()
