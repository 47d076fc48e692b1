# The session end to end on loopback: feed record to mark sentence latency, and the CPU time of
# the forwarder on a quiet feed. A harness that prints its figures.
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
if(NOT TARGET qm_test_http_server)
  add_library(qm_test_http_server STATIC ${PROJECT_SOURCE_DIR}/tests/support/http_server.cpp)
  target_include_directories(qm_test_http_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(qm_test_http_server PUBLIC QM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_link_libraries(qm_test_http_server PUBLIC quaymark_settings quaymark_platform Boost::headers
    OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
if(NOT TARGET qm_test_udp_listener)
  add_library(qm_test_udp_listener STATIC ${PROJECT_SOURCE_DIR}/tests/support/udp_listener.cpp)
  target_include_directories(qm_test_udp_listener PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(qm_test_udp_listener PUBLIC quaymark_settings quaymark_platform Boost::headers)
endif()
add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp
  ${PROJECT_SOURCE_DIR}/src/cli/cli_common.cpp
  ${PROJECT_SOURCE_DIR}/src/cli/cmd_race_summary.cpp
  ${PROJECT_SOURCE_DIR}/src/cli/cmd_push.cpp
  ${PROJECT_SOURCE_DIR}/src/cli/cmd_run.cpp)
target_include_directories(session_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(session_bench PRIVATE quaymark_settings quaymark_core qm_test_frame_builder qm_test_ws_server
  qm_test_http_server qm_test_udp_listener)

# The position handler alone, per decoded position.
add_executable(session_handler_bench ${CMAKE_CURRENT_LIST_DIR}/session_handler_bench.cpp)
target_include_directories(session_handler_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(session_handler_bench PRIVATE quaymark_settings quaymark_core qm_test_http_server
  qm_test_udp_listener benchmark::benchmark benchmark::benchmark_main)
