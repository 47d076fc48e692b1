# The Expedition link, against the UDP listener that stands in for Expedition.

add_executable(udp_sender_test ${CMAKE_CURRENT_SOURCE_DIR}/udp_sender_test.cpp)
target_link_libraries(udp_sender_test PRIVATE quaymark_settings quaymark_expedition qm_test_udp_listener
  GTest::gtest GTest::gtest_main)
# Almost every case runs the link's listener thread beside the sending thread, so all of them
# run under ThreadSanitizer.
quaymark_discover_tests(udp_sender_test LABELS expedition concurrency)

# The forwarder's Expedition output, against the same listener; its link is swapped while it sends.
add_executable(expedition_sink_test ${CMAKE_CURRENT_SOURCE_DIR}/expedition_sink_test.cpp)
target_link_libraries(expedition_sink_test PRIVATE quaymark_settings quaymark_expedition qm_test_udp_listener
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(expedition_sink_test LABELS expedition concurrency)
