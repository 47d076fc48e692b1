# Every output's view of a moved mark, read back from each peer (the real Signal K server among
# them), with the send limit's trailing sends included. A harness that prints its figures; it runs
# only inside a loopback-only network namespace.
add_executable(outputs_bench ${CMAKE_CURRENT_LIST_DIR}/outputs_bench.cpp)
target_include_directories(outputs_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(outputs_bench PRIVATE QM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
target_link_libraries(outputs_bench PRIVATE quaymark_settings quaymark_core qm_test_frame_builder qm_test_ws_server
  qm_test_http_server qm_test_udp_listener)
