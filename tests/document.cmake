# Race document: link rule, readers, download.

add_executable(race_document_test ${CMAKE_CURRENT_LIST_DIR}/race_document_test.cpp)
target_compile_definitions(race_document_test PRIVATE QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
target_link_libraries(race_document_test PRIVATE quaymark_settings quaymark_document GTest::gtest GTest::gtest_main)
quaymark_discover_tests(race_document_test LABELS document concurrency)

add_executable(http_download_test ${CMAKE_CURRENT_LIST_DIR}/http_download_test.cpp)
target_link_libraries(http_download_test PRIVATE quaymark_settings quaymark_document qm_test_http_server
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(http_download_test LABELS document concurrency)

# The bounds of a download, on their own and as the forwarder passes them on.
add_executable(download_limits_test ${CMAKE_CURRENT_LIST_DIR}/download_limits_test.cpp)
target_include_directories(download_limits_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(download_limits_test PRIVATE quaymark_settings quaymark_core qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(download_limits_test LABELS "document;forwarder")

# The parsed document's tree: exact numbers, duplicate members, failure texts, what the forwarder
# keeps; and the inspect writer, which writes the tree's numbers back.
add_executable(document_tree_test ${CMAKE_CURRENT_LIST_DIR}/document_tree_test.cpp)
target_compile_definitions(document_tree_test PRIVATE QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
target_link_libraries(document_tree_test PRIVATE quaymark_settings quaymark_document quaymark_cli
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(document_tree_test LABELS "document;cli")
