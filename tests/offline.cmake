# Offline races: kept copies of race documents and recordings of live feeds, on temporary folders.
add_executable(offline_test ${CMAKE_CURRENT_LIST_DIR}/offline_test.cpp)
target_link_libraries(offline_test PRIVATE quaymark_settings quaymark_offline GTest::gtest GTest::gtest_main)
quaymark_discover_tests(offline_test LABELS offline)

# A feed recorded from the local feed server and replayed through the live updater.
add_executable(offline_feed_test ${CMAKE_CURRENT_LIST_DIR}/offline_feed_test.cpp)
target_include_directories(offline_feed_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(offline_feed_test PRIVATE quaymark_settings quaymark_offline qm_test_ws_server
  qm_test_frame_builder GTest::gtest GTest::gtest_main)
quaymark_discover_tests(offline_feed_test LABELS "offline;concurrency")
