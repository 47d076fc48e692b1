# Building the GPX document for a large race, names with escapes and accents included.
add_executable(gpx_export_bench ${CMAKE_CURRENT_LIST_DIR}/gpx_export_bench.cpp)
target_link_libraries(gpx_export_bench PRIVATE quaymark_settings quaymark_gpx
  benchmark::benchmark benchmark::benchmark_main)
