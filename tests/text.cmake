# Shared text helpers: the link splitter, outside text for status lines and terminals.
add_executable(text_link_test ${CMAKE_CURRENT_LIST_DIR}/text_link_test.cpp)
target_link_libraries(text_link_test PRIVATE quaymark_settings quaymark_text GTest::gtest GTest::gtest_main)
quaymark_discover_tests(text_link_test LABELS document)

add_executable(text_outside_test ${CMAKE_CURRENT_LIST_DIR}/text_outside_test.cpp)
target_link_libraries(text_outside_test PRIVATE quaymark_settings quaymark_text GTest::gtest GTest::gtest_main)
quaymark_discover_tests(text_outside_test LABELS document)

add_executable(text_quote_test ${CMAKE_CURRENT_LIST_DIR}/text_quote_test.cpp)
target_link_libraries(text_quote_test PRIVATE quaymark_settings quaymark_text GTest::gtest GTest::gtest_main)
quaymark_discover_tests(text_quote_test LABELS document)
