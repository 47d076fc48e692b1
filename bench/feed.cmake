# The live feed over a local WebSocket server: frame-to-callback latency, the CPU an idle feed
# uses, and how long stop() takes in each state. A harness that prints its figures.
if(NOT TARGET qm_test_frame_builder)
  add_library(qm_test_frame_builder STATIC ${PROJECT_SOURCE_DIR}/tests/support/frame_builder.cpp)
  target_include_directories(qm_test_frame_builder PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qm_test_frame_builder PUBLIC quaymark_settings)
endif()
if(NOT TARGET qm_test_ws_server)
  add_library(qm_test_ws_server STATIC ${PROJECT_SOURCE_DIR}/tests/support/ws_server.cpp)
  target_include_directories(qm_test_ws_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(qm_test_ws_server PRIVATE QM_WS_TLS_DIR="${PROJECT_SOURCE_DIR}/tests/data/tls")
  target_link_libraries(qm_test_ws_server PUBLIC quaymark_settings quaymark_platform Boost::headers
    OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
add_executable(feed_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_bench.cpp)
target_link_libraries(feed_bench PRIVATE quaymark_settings quaymark_feed qm_test_ws_server qm_test_frame_builder)
