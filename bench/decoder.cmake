# Decoder throughput on a large frame of mixed records.
if(NOT TARGET qm_test_frame_builder)
  add_library(qm_test_frame_builder STATIC ${PROJECT_SOURCE_DIR}/tests/support/frame_builder.cpp)
  target_include_directories(qm_test_frame_builder PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qm_test_frame_builder PUBLIC quaymark_settings)
endif()
add_executable(decoder_bench ${CMAKE_CURRENT_SOURCE_DIR}/decoder_bench.cpp)
target_link_libraries(decoder_bench PRIVATE quaymark_settings quaymark_feed qm_test_frame_builder
  benchmark::benchmark benchmark::benchmark_main)
