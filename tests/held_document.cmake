# The race document held with its own memory, and the insertion-ordered map of the readers.
add_executable(held_document_test ${CMAKE_CURRENT_LIST_DIR}/held_document_test.cpp)
target_link_libraries(held_document_test PRIVATE quaymark_settings quaymark_document qm_test_http_server
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(held_document_test LABELS document concurrency)
