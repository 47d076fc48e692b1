# Cost of the Expedition link on its callers' threads: building and sending one sentence, and
# splitting a received datagram; and the forwarder's send through the Expedition output.
add_executable(udp_sender_bench ${CMAKE_CURRENT_SOURCE_DIR}/udp_sender_bench.cpp)
target_link_libraries(udp_sender_bench PRIVATE quaymark_settings quaymark_expedition
  benchmark::benchmark benchmark::benchmark_main)
