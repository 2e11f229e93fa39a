# The fuzz targets and the libraries each one needs; shared by the fuzz build and the replay
# tests of the normal build.

set(TERVALIS_FUZZ_TARGETS
    capture capture_push live_feed wod naming conf_ini limits network_csv archive_import)
set(TERVALIS_FUZZ_LIBS_capture tervalis::capture tervalis::model)
set(TERVALIS_FUZZ_LIBS_capture_push tervalis::capture tervalis::model)
set(TERVALIS_FUZZ_LIBS_live_feed tervalis::live tervalis::capture tervalis::model)
set(TERVALIS_FUZZ_LIBS_wod tervalis::wod tervalis::model)
set(TERVALIS_FUZZ_LIBS_naming tervalis::export tervalis::model)
set(TERVALIS_FUZZ_LIBS_conf_ini tervalis::config)
set(TERVALIS_FUZZ_LIBS_limits tervalis::model)
set(TERVALIS_FUZZ_LIBS_network_csv tervalis::archive)
set(TERVALIS_FUZZ_LIBS_archive_import tervalis::archive)
