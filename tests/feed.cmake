# Live feed connection: the WebSocket client and the live updater.

add_executable(ws_client_test ${CMAKE_CURRENT_LIST_DIR}/ws_client_test.cpp)
target_link_libraries(ws_client_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_cut_frame_server GTest::gtest GTest::gtest_main)
quaymark_discover_tests(ws_client_test LABELS feed concurrency)

add_executable(live_updater_test ${CMAKE_CURRENT_LIST_DIR}/live_updater_test.cpp)
target_link_libraries(live_updater_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  qm_test_frame_builder qm_test_cut_frame_server GTest::gtest GTest::gtest_main)
quaymark_discover_tests(live_updater_test LABELS feed concurrency)

# With the program's own settings: how long the feed takes to notice a server gone silent, and to
# leave one that leaves a close unanswered. Prints the figures; about 50 s, so it is a measurement
# run by hand (build/<preset>/tests/feed_idle_limit_test), not part of the suite: the suite checks
# the same behaviour with short limits in ws_client_test and live_updater_test.
add_executable(feed_idle_limit_test ${CMAKE_CURRENT_LIST_DIR}/feed_idle_limit_test.cpp)
target_link_libraries(feed_idle_limit_test PRIVATE quaymark_settings quaymark_feed qm_test_cut_frame_server
  GTest::gtest GTest::gtest_main)

# The ClientHello parser, JA4 and the capture server of the fingerprint tests.
add_library(qm_test_client_hello STATIC ${CMAKE_CURRENT_LIST_DIR}/support/client_hello.cpp)
target_include_directories(qm_test_client_hello PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qm_test_client_hello PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::Crypto Threads::Threads)

# The feed process and its tests need child processes, which Windows builds have not got (see
# src/platform/CMakeLists.txt).
if(NOT WIN32)
# A feed process that misbehaves as its argument says: broken frames, another version, a crash, a hang.
add_executable(qm_fake_feed ${CMAKE_CURRENT_LIST_DIR}/support/fake_feed_main.cpp)
target_link_libraries(qm_fake_feed PRIVATE quaymark_settings quaymark_ws_common quaymark_platform)

# The feed process's side seen from the program: the frames, hostile and broken feed processes, a
# crash or kill of the real one and the reconnect after it, a certificate sent compressed.
add_executable(feed_process_test ${CMAKE_CURRENT_LIST_DIR}/feed_process_test.cpp)
target_link_libraries(feed_process_test PRIVATE quaymark_settings quaymark_feed qm_test_ws_server
  GTest::gtest GTest::gtest_main)
target_compile_definitions(feed_process_test PRIVATE QM_FAKE_FEED="$<TARGET_FILE:qm_fake_feed>"
  QM_TLS_DIR="${QM_TEST_DATA_DIR}/tls")
add_dependencies(feed_process_test qm_fake_feed)
if(QUAYMARK_FEED_PROCESS_BUILT)
  # A secure WebSocket server on BoringSSL that compresses its certificate with brotli.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QM_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(qm_compressed_cert_peer ${CMAKE_CURRENT_LIST_DIR}/support/compressed_cert_peer_main.cpp)
  target_include_directories(qm_compressed_cert_peer SYSTEM BEFORE PRIVATE ${QUAYMARK_BORINGSSL_INCLUDE_DIR})
  qm_test_peer(qm_compressed_cert_peer)
  target_link_libraries(qm_compressed_cert_peer PRIVATE quaymark_settings quaymark_platform Boost::headers
    ${QUAYMARK_BORINGSSL_SSL} ${QUAYMARK_BORINGSSL_CRYPTO} PkgConfig::QM_BROTLIENC)
  target_compile_definitions(feed_process_test PRIVATE
    QM_COMPRESSED_CERT_PEER="$<TARGET_FILE:qm_compressed_cert_peer>")
  add_dependencies(feed_process_test qm_compressed_cert_peer)
endif()
quaymark_discover_tests(feed_process_test LABELS feed concurrency)
endif()

# The ClientHello of each transport, parsed and fingerprinted (JA4) by a local capture server.
add_executable(feed_fingerprint_test ${CMAKE_CURRENT_LIST_DIR}/feed_fingerprint_test.cpp)
target_link_libraries(feed_fingerprint_test PRIVATE quaymark_settings quaymark_feed qm_test_client_hello
  GTest::gtest GTest::gtest_main)
quaymark_discover_tests(feed_fingerprint_test LABELS feed)

# The system's root certificates in an OpenSSL context (Windows' ROOT store).
add_executable(system_roots_test ${CMAKE_CURRENT_LIST_DIR}/system_roots_test.cpp)
target_link_libraries(system_roots_test PRIVATE quaymark_system_roots OpenSSL::SSL OpenSSL::Crypto GTest::gtest
  GTest::gtest_main)
quaymark_discover_tests(system_roots_test LABELS feed)
