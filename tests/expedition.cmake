# The Expedition link, and the UDP listener that stands in for Expedition in every test that sends.
add_library(qm_test_udp_listener STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/udp_listener.cpp)
target_include_directories(qm_test_udp_listener PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qm_test_udp_listener PUBLIC quaymark_settings quaymark_platform Boost::headers)

add_executable(udp_sender_test ${CMAKE_CURRENT_SOURCE_DIR}/udp_sender_test.cpp)
target_link_libraries(udp_sender_test PRIVATE quaymark_settings quaymark_expedition qm_test_udp_listener
  GTest::gtest GTest::gtest_main)
# Almost every case runs the link's listener thread beside the sending thread, so all of them
# run under ThreadSanitizer. gtest_discover_tests flattens a list given in PROPERTIES, so the
# second label is set by a script that ctest reads after the discovered tests.
gtest_discover_tests(udp_sender_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "expedition")
set(UDP_SENDER_TEST_LABELS ${CMAKE_CURRENT_BINARY_DIR}/udp_sender_test_labels.cmake)
file(WRITE ${UDP_SENDER_TEST_LABELS} [=[
foreach(test_name IN LISTS udp_sender_test_TESTS)
  set_tests_properties("${test_name}" PROPERTIES LABELS "expedition;concurrency")
endforeach()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${UDP_SENDER_TEST_LABELS})
