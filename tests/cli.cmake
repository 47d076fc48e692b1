# The headless tool's commands, called in the test's own process: their output can be captured
# and the forwarder interrupted with a signal. cli_test runs them against the local document
# server, feed server and UDP listener; cli_decode_test feeds the decoder frame files it writes.
add_executable(cli_test ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
target_include_directories(cli_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server qm_test_udp_listener
  qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_test LABELS "cli;concurrency")

add_executable(cli_decode_test ${CMAKE_CURRENT_LIST_DIR}/cli_decode_test.cpp)
target_link_libraries(cli_decode_test PRIVATE quaymark_settings quaymark_cli qm_test_frame_builder
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_decode_test LABELS feed)

# The output queue against a stream that stops taking bytes.
add_executable(cli_output_test ${CMAKE_CURRENT_LIST_DIR}/cli_output_test.cpp)
target_include_directories(cli_output_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_output_test PRIVATE quaymark_settings quaymark_cli GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_output_test LABELS "cli;concurrency")

# The built tool as a child process with its standard output unread (Linux: fork, pipes, signals).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(cli_process_test ${CMAKE_CURRENT_LIST_DIR}/cli_process_test.cpp)
  target_include_directories(cli_process_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(cli_process_test PRIVATE QM_CLI_EXE="$<TARGET_FILE:quaymark-cli>")
  target_link_libraries(cli_process_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server
    qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gtest GTest::gtest_main)
  add_dependencies(cli_process_test quaymark-cli)
  quaymark_discover_tests(cli_process_test LABELS cli)
endif()

# The folding of repeated status lines, line by line.
add_executable(cli_repeat_test ${CMAKE_CURRENT_LIST_DIR}/cli_repeat_test.cpp)
target_link_libraries(cli_repeat_test PRIVATE quaymark_settings quaymark_cli GTest::gmock GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(cli_repeat_test LABELS cli)

# The --nmea output of push and run: UDP to a local listener, a TCP client of the tool's server.
add_executable(cli_nmea_test ${CMAKE_CURRENT_LIST_DIR}/cli_nmea_test.cpp)
target_include_directories(cli_nmea_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_nmea_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server qm_test_udp_listener
  qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_nmea_test LABELS "cli;nmea;concurrency")

# Offline races in the tool: a document file, the kept copy of a failed download, record and replay.
add_executable(cli_offline_test ${CMAKE_CURRENT_LIST_DIR}/cli_offline_test.cpp)
target_include_directories(cli_offline_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_offline_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server qm_test_udp_listener
  qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_offline_test LABELS "cli;offline")
