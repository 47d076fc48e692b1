# The NMEA 0183 output: its pure sentences and names (read back by gpsbabel and pynmea2), its UDP and TCP
# transports against local peers, and the forwarder sending to it beside Expedition.
add_executable(nmea_sentences_test ${CMAKE_CURRENT_LIST_DIR}/nmea_sentences_test.cpp)
target_link_libraries(nmea_sentences_test PRIVATE quaymark_settings quaymark_nmea GTest::gmock GTest::gtest
  GTest::gtest_main)
# Debian's python3 before any other on the path: python3-nmea2 is installed for it.
find_program(QM_DEBIAN_PYTHON3 NAMES python3 HINTS /usr/bin)
target_link_libraries(nmea_sentences_test PRIVATE Boost::json)
target_compile_definitions(nmea_sentences_test PRIVATE QM_PYTHON3="${QM_DEBIAN_PYTHON3}"
  QM_PYNMEA_READ="${CMAKE_CURRENT_LIST_DIR}/support/pynmea_read.py")
quaymark_discover_tests(nmea_sentences_test LABELS nmea)

add_executable(nmea_transport_test ${CMAKE_CURRENT_LIST_DIR}/nmea_transport_test.cpp)
target_link_libraries(nmea_transport_test PRIVATE quaymark_settings quaymark_nmea qm_test_udp_listener
  GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(nmea_transport_test LABELS nmea concurrency)

add_executable(nmea_forwarder_test ${CMAKE_CURRENT_LIST_DIR}/nmea_forwarder_test.cpp)
target_include_directories(nmea_forwarder_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(nmea_forwarder_test PRIVATE quaymark_settings quaymark_core quaymark_nmea qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(nmea_forwarder_test LABELS nmea forwarder concurrency)
