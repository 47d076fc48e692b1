# The Signal K output against a real Signal K server (scripts/install-deps installs it), started
# once per test program inside the loopback-only network namespace that scripts/test gives. The
# server takes seconds to start, so each program runs as one ctest test rather than one per case.
# The server is a Linux node program, which a Windows test program (under wine) cannot start.
if(WIN32)
  return()
endif()
foreach(name signalk_sink_test signalk_security_test signalk_course_test)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE quaymark_signalk Boost::json GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS signalk)
endforeach()
target_link_libraries(signalk_sink_test PRIVATE qm_test_http_server)

# The tool's --signalk output, end to end: local race document and feed, the real server.
add_executable(cli_signalk_test ${CMAKE_CURRENT_LIST_DIR}/cli_signalk_test.cpp)
target_include_directories(cli_signalk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(cli_signalk_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder GTest::gmock GTest::gtest GTest::gtest_main)
add_test(NAME cli_signalk_test COMMAND cli_signalk_test)
set_tests_properties(cli_signalk_test PROPERTIES LABELS "signalk;cli" ENVIRONMENT "APPDATA=${QUAYMARK_TEST_APPDATA}")
