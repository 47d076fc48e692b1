# The AIS output: its pure encoder (read back by gpsdecode), the marks' MMSIs and roles, its
# settings member, the forwarder and the tool sending to it over UDP to local listeners, and the
# window's AIS output.
add_executable(ais_message_test ${CMAKE_CURRENT_LIST_DIR}/ais_message_test.cpp)
target_include_directories(ais_message_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ais_message_test PRIVATE quaymark_settings quaymark_ais GTest::gmock GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(ais_message_test LABELS ais)

add_executable(ais_output_test ${CMAKE_CURRENT_LIST_DIR}/ais_output_test.cpp)
target_link_libraries(ais_output_test PRIVATE quaymark_settings quaymark_ais GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ais_output_test LABELS ais)

add_executable(ais_forwarder_test ${CMAKE_CURRENT_LIST_DIR}/ais_forwarder_test.cpp)
target_include_directories(ais_forwarder_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ais_forwarder_test PRIVATE quaymark_settings quaymark_core quaymark_ais qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ais_forwarder_test LABELS ais forwarder concurrency)

# The tool's --ais output: a push to local UDP listeners, the refused command lines.
add_executable(cli_ais_test ${CMAKE_CURRENT_LIST_DIR}/cli_ais_test.cpp)
target_include_directories(cli_ais_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_ais_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server qm_test_udp_listener
  qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_ais_test LABELS "cli;ais;concurrency")

# The window's AIS output set from the settings: the marks over UDP, its state in the bottom bar.
if(QUAYMARK_BUILD_GUI)
  add_executable(gui_ais_test ${CMAKE_CURRENT_LIST_DIR}/gui_ais_test.cpp ${QUAYMARK_RESOURCE_QRC})
  set_target_properties(gui_ais_test PROPERTIES AUTOMOC ON AUTORCC ON)
  target_compile_definitions(gui_ais_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
  target_include_directories(gui_ais_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(gui_ais_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server qm_test_udp_listener
    Qt6::Test qm_qt_test_main)
  quaymark_discover_tests(gui_ais_test LABELS gui ais concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

# The AIS stream as a real Signal K server's NMEA 0183 data connection, the marks read back from its
# REST API as aids to navigation. One ctest test: the server takes seconds to start. Not on
# Windows: the server is a Linux node program.
if(NOT WIN32)
  add_executable(ais_signalk_test ${CMAKE_CURRENT_LIST_DIR}/ais_signalk_test.cpp)
  target_include_directories(ais_signalk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ais_signalk_test PRIVATE quaymark_ais quaymark_signalk qm_test_udp_listener Boost::json
    GTest::gtest GTest::gtest_main)
  add_test(NAME ais_signalk_test COMMAND ais_signalk_test)
  set_tests_properties(ais_signalk_test PROPERTIES LABELS "ais;signalk")
endif()
