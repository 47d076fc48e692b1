# Race document: link rule, readers, download; and the scripted HTTP(S) server other tests share.
set(QM_TEST_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/data CACHE INTERNAL "Test data folder")

# Linking this target also gives the compile definition QM_TEST_DATA_DIR and the include folder
# tests/, for `#include "support/http_server.hpp"`.
add_library(qm_test_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/support/http_server.cpp)
target_include_directories(qm_test_http_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(qm_test_http_server PUBLIC QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
target_link_libraries(qm_test_http_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_executable(race_document_test ${CMAKE_CURRENT_LIST_DIR}/race_document_test.cpp)
target_compile_definitions(race_document_test PRIVATE QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
target_link_libraries(race_document_test PRIVATE quaymark_settings quaymark_document GTest::gtest GTest::gtest_main)
quaymark_discover_tests(race_document_test LABELS document concurrency)

add_executable(http_download_test ${CMAKE_CURRENT_LIST_DIR}/http_download_test.cpp)
target_link_libraries(http_download_test PRIVATE quaymark_settings quaymark_document qm_test_http_server
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(http_download_test LABELS document concurrency)
