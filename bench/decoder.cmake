# Decoder throughput on a large frame of mixed records.
add_executable(decoder_bench ${CMAKE_CURRENT_SOURCE_DIR}/decoder_bench.cpp)
target_link_libraries(decoder_bench PRIVATE quaymark_settings quaymark_feed qm_test_frame_builder
  benchmark::benchmark benchmark::benchmark_main)
