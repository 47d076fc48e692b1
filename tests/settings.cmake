# Tests of the settings file, which need no window: its text (layout, lenient reading, the link
# settings), and the file on disk (where it lives, unreadable files, pipes and devices, locked
# folders, permissions, saves that die on the way).
add_executable(settings_text_test ${CMAKE_CURRENT_LIST_DIR}/settings_text_test.cpp)
target_link_libraries(settings_text_test PRIVATE quaymark_settings quaymark_settings_json quaymark_expedition GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(settings_text_test LABELS settings)

add_executable(settings_file_test ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp)
target_include_directories(settings_file_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(settings_file_test PRIVATE quaymark_settings quaymark_settings_file GTest::gtest GTest::gtest_main)
quaymark_discover_tests(settings_file_test LABELS settings)
