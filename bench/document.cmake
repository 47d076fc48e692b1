# Race document throughput: parse and read a synthetic document of about 1.5 MB.
add_executable(document_bench ${CMAKE_CURRENT_LIST_DIR}/document_bench.cpp)
target_link_libraries(document_bench PRIVATE quaymark_settings quaymark_document
  benchmark::benchmark benchmark::benchmark_main)
