# Live feed connection: the WebSocket client and the live updater.

add_executable(ws_client_test ${CMAKE_CURRENT_LIST_DIR}/ws_client_test.cpp)
target_link_libraries(ws_client_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_cut_frame_server GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ws_client_test LABELS feed concurrency)

add_executable(live_updater_test ${CMAKE_CURRENT_LIST_DIR}/live_updater_test.cpp)
target_link_libraries(live_updater_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_frame_builder qm_test_cut_frame_server GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_updater_test LABELS feed concurrency)

# With the program's own settings: how long the feed takes to notice a server gone silent, and to
# leave one that leaves a close unanswered. Prints the figures; about 50 s, so it is a measurement
# run by hand (build/<preset>/tests/feed_idle_limit_test), not part of the suite: the suite checks
# the same behaviour with short limits in ws_client_test and live_updater_test.
add_executable(feed_idle_limit_test ${CMAKE_CURRENT_LIST_DIR}/feed_idle_limit_test.cpp)
target_link_libraries(feed_idle_limit_test PRIVATE quaymark_settings quaymark_feed qm_test_cut_frame_server
  GTest::gtest GTest::gtest_main)
