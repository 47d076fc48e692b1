# Feed record decoder and live server addresses.

add_executable(record_decoder_test ${CMAKE_CURRENT_SOURCE_DIR}/record_decoder_test.cpp)
target_link_libraries(record_decoder_test PRIVATE quaymark_settings quaymark_feed qm_test_frame_builder
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(record_decoder_test LABELS feed)

add_executable(live_servers_test ${CMAKE_CURRENT_SOURCE_DIR}/live_servers_test.cpp)
target_link_libraries(live_servers_test PRIVATE quaymark_settings quaymark_feed GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_servers_test LABELS document)

# The decode command, called in-process on frame files the test writes.
add_executable(cli_decode_test ${CMAKE_CURRENT_SOURCE_DIR}/cli_decode_test.cpp
  ${PROJECT_SOURCE_DIR}/src/cli/cmd_decode.cpp ${PROJECT_SOURCE_DIR}/src/cli/cli_common.cpp)
target_include_directories(cli_decode_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cli_decode_test PRIVATE quaymark_settings quaymark_core qm_test_frame_builder
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(cli_decode_test LABELS feed)
