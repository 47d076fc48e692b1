# Live feed connection: the WebSocket client and the live updater.

add_executable(ws_client_test ${CMAKE_CURRENT_LIST_DIR}/ws_client_test.cpp)
target_link_libraries(ws_client_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ws_client_test LABELS feed concurrency)

add_executable(live_updater_test ${CMAKE_CURRENT_LIST_DIR}/live_updater_test.cpp)
target_link_libraries(live_updater_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_frame_builder GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_updater_test LABELS feed concurrency)
