# The forwarder end to end on loopback: feed record to mark sentence latency, and the CPU time of
# the tool's `run` on a quiet feed. A harness that prints its figures.
add_executable(forwarder_bench ${CMAKE_CURRENT_LIST_DIR}/forwarder_bench.cpp)
target_include_directories(forwarder_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(forwarder_bench PRIVATE quaymark_settings quaymark_cli qm_test_frame_builder qm_test_ws_server
  qm_test_http_server qm_test_udp_listener)

# The forwarder's position handling per decoded position: the hand-over, the tracker, and the
# round trip to its thread.
add_executable(forwarder_handler_bench ${CMAKE_CURRENT_LIST_DIR}/forwarder_handler_bench.cpp)
target_include_directories(forwarder_handler_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(forwarder_handler_bench PRIVATE quaymark_settings quaymark_core qm_test_http_server
  qm_test_udp_listener benchmark::benchmark benchmark::benchmark_main)
