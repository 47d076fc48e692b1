# The live feed over a local WebSocket server: frame-to-callback latency, the CPU an idle feed
# uses, and how long stop() takes in each state. A harness that prints its figures.
add_executable(feed_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_bench.cpp)
target_link_libraries(feed_bench PRIVATE quaymark_settings quaymark_feed qm_test_ws_server qm_test_frame_builder)
