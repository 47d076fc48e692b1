# Live feed connection: the WebSocket client, the live updater, and the scripted WebSocket server
# other tests share.

# Linking this target also gives the include folder tests/, for `#include "support/ws_server.hpp"`.
add_library(qm_test_ws_server STATIC ${CMAKE_CURRENT_LIST_DIR}/support/ws_server.cpp)
target_include_directories(qm_test_ws_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(qm_test_ws_server PRIVATE QM_WS_TLS_DIR="${CMAKE_CURRENT_LIST_DIR}/data/tls")
target_link_libraries(qm_test_ws_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_executable(ws_client_test ${CMAKE_CURRENT_LIST_DIR}/ws_client_test.cpp)
target_link_libraries(ws_client_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ws_client_test LABELS feed concurrency)

add_executable(live_updater_test ${CMAKE_CURRENT_LIST_DIR}/live_updater_test.cpp)
target_link_libraries(live_updater_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_frame_builder GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_updater_test LABELS feed concurrency)
