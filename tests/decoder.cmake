# Feed record decoder and live server addresses.

add_executable(record_decoder_test ${CMAKE_CURRENT_SOURCE_DIR}/record_decoder_test.cpp)
target_link_libraries(record_decoder_test PRIVATE quaymark_settings quaymark_feed qm_test_frame_builder
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(record_decoder_test LABELS feed)

add_executable(live_servers_test ${CMAKE_CURRENT_SOURCE_DIR}/live_servers_test.cpp)
target_link_libraries(live_servers_test PRIVATE quaymark_settings quaymark_feed GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_servers_test LABELS document)
