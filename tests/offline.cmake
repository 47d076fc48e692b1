# Offline races: kept copies of race documents and recordings of live feeds, on temporary folders.
add_executable(offline_test ${CMAKE_CURRENT_LIST_DIR}/offline_test.cpp)
target_link_libraries(offline_test PRIVATE quaymark_settings quaymark_offline GTest::gtest GTest::gtest_main)
quaymark_discover_tests(offline_test LABELS offline)
