# The AIS output: its pure encoder (read back by gpsdecode), the marks' MMSIs and roles, and the
# forwarder sending to it over UDP to a local listener.
add_executable(ais_message_test ${CMAKE_CURRENT_LIST_DIR}/ais_message_test.cpp)
target_include_directories(ais_message_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ais_message_test PRIVATE quaymark_settings quaymark_ais GTest::gmock GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(ais_message_test LABELS ais)

add_executable(ais_forwarder_test ${CMAKE_CURRENT_LIST_DIR}/ais_forwarder_test.cpp)
target_include_directories(ais_forwarder_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ais_forwarder_test PRIVATE quaymark_settings quaymark_core quaymark_ais qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ais_forwarder_test LABELS ais forwarder concurrency)
