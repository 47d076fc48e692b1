# The fuzz targets: for each, its sources (the first one defines LLVMFuzzerTestOneInput), the
# libraries it links and its compile definitions. Read by tests/fuzz/CMakeLists.txt (the libFuzzer
# executables) and by tests/fuzz_regressions.cmake (the corpus replay test).
set(QM_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(QM_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

set(QM_FUZZ_TARGET_NAMES
  fuzz_decoder fuzz_race_document fuzz_parse_url fuzz_dataservers fuzz_udp_lines fuzz_settings
  fuzz_load_step fuzz_session_load)

set(QM_FUZZ_SOURCES_fuzz_decoder ${QM_FUZZ_DIR}/fuzz_decoder.cpp)
set(QM_FUZZ_LIBS_fuzz_decoder quaymark_feed)
set(QM_FUZZ_SOURCES_fuzz_race_document ${QM_FUZZ_DIR}/fuzz_race_document.cpp)
set(QM_FUZZ_LIBS_fuzz_race_document quaymark_document)
set(QM_FUZZ_SOURCES_fuzz_parse_url ${QM_FUZZ_DIR}/fuzz_parse_url.cpp)
set(QM_FUZZ_LIBS_fuzz_parse_url quaymark_document)
set(QM_FUZZ_SOURCES_fuzz_dataservers ${QM_FUZZ_DIR}/fuzz_dataservers.cpp)
set(QM_FUZZ_LIBS_fuzz_dataservers quaymark_feed)
set(QM_FUZZ_SOURCES_fuzz_udp_lines ${QM_FUZZ_DIR}/fuzz_udp_lines.cpp)
set(QM_FUZZ_LIBS_fuzz_udp_lines quaymark_expedition)
set(QM_FUZZ_SOURCES_fuzz_settings ${QM_FUZZ_DIR}/fuzz_settings.cpp)
set(QM_FUZZ_LIBS_fuzz_settings quaymark_settings_json quaymark_expedition)
set(QM_FUZZ_SOURCES_fuzz_load_step ${QM_FUZZ_DIR}/fuzz_load_step.cpp)
set(QM_FUZZ_LIBS_fuzz_load_step quaymark_feed)
set(QM_FUZZ_SOURCES_fuzz_session_load ${QM_FUZZ_DIR}/fuzz_session_load.cpp ${QM_FUZZ_ROOT}/tests/support/http_server.cpp)
set(QM_FUZZ_LIBS_fuzz_session_load quaymark_forwarding Boost::headers OpenSSL::SSL OpenSSL::Crypto)
set(QM_FUZZ_DEFINITIONS_fuzz_session_load QM_TEST_DATA_DIR="${QM_FUZZ_ROOT}/tests/data")
