# The forwarder end to end against the local document server, feed server and UDP listener, and
# its pure rules on their own.
set(QM_FORWARDER_TEST_SUPPORT qm_test_http_server qm_test_udp_listener qm_test_ws_server qm_test_frame_builder)

function(qm_forwarder_test name labels)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE quaymark_settings quaymark_core ${QM_FORWARDER_TEST_SUPPORT}
    GTest::gmock GTest::gtest GTest::gtest_main)
  quaymark_discover_tests(${name} LABELS ${labels})
endfunction()

qm_forwarder_test(forwarder_load_test "forwarder")
qm_forwarder_test(forwarder_push_test "forwarder")
qm_forwarder_test(forwarder_live_test "forwarder;concurrency")
qm_forwarder_test(forwarder_course_test "forwarder;concurrency")
qm_forwarder_test(forwarder_concurrency_test "forwarder;concurrency")

add_executable(forwarding_rules_test ${CMAKE_CURRENT_LIST_DIR}/forwarding_rules_test.cpp)
target_include_directories(forwarding_rules_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(forwarding_rules_test PRIVATE quaymark_settings quaymark_forwarding GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(forwarding_rules_test LABELS "forwarder")
qm_forwarder_test(output_order_test "forwarder;concurrency")
qm_forwarder_test(golden_replay_test "forwarder;offline")
