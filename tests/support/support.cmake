# The local peers that tests and benchmarks start on 127.0.0.1: a scripted HTTP(S) server for race
# documents, a WebSocket server for the feed, a UDP listener standing in for Expedition, and a
# builder of feed frames. Linking one gives the include folder tests/ (`#include "support/…"`).
include_guard(GLOBAL)

set(QM_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/data CACHE INTERNAL "Test data folder")
set(qm_support_dir ${PROJECT_SOURCE_DIR}/tests/support)

# Linking this one also gives the compile definition QM_TEST_DATA_DIR.
add_library(qm_test_http_server STATIC ${qm_support_dir}/http_server.cpp)
target_include_directories(qm_test_http_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(qm_test_http_server PUBLIC QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
target_link_libraries(qm_test_http_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_library(qm_test_ws_server STATIC ${qm_support_dir}/ws_server.cpp)
target_include_directories(qm_test_ws_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(qm_test_ws_server PRIVATE QM_WS_TLS_DIR="${QM_TEST_DATA_DIR}/tls")
target_link_libraries(qm_test_ws_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_library(qm_test_udp_listener STATIC ${qm_support_dir}/udp_listener.cpp)
target_include_directories(qm_test_udp_listener PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qm_test_udp_listener PUBLIC quaymark_settings quaymark_platform Boost::headers)

add_library(qm_test_frame_builder STATIC ${qm_support_dir}/frame_builder.cpp)
target_include_directories(qm_test_frame_builder PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qm_test_frame_builder PUBLIC quaymark_settings)
