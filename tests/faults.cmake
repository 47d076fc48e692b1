# Faults end to end: failing document servers, feed servers and Expedition peers, a damaged or
# unwritable settings file, and a program killed while it saves.
set(QM_FAULT_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(qm_test_cut_frame_server STATIC ${QM_FAULT_DIR}/support/cut_frame_server.cpp)
target_include_directories(qm_test_cut_frame_server PUBLIC ${QM_FAULT_DIR} ${PROJECT_SOURCE_DIR}/src)
qm_test_peer(qm_test_cut_frame_server)
target_link_libraries(qm_test_cut_frame_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  Threads::Threads)

# The tool's push runs in the test's own process, so its output can be captured.
add_executable(fault_table_test ${QM_FAULT_DIR}/fault_table_test.cpp)
target_include_directories(fault_table_test PRIVATE ${QM_FAULT_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fault_table_test PRIVATE quaymark_settings quaymark_cli qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder qm_test_cut_frame_server
  GTest::gmock GTest::gtest GTest::gtest_main)
quaymark_discover_tests(fault_table_test LABELS faults concurrency)

if(NOT QUAYMARK_BUILD_GUI)
  return()
endif()
find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)

# Saves large settings over and over until it is killed.
add_executable(qm_settings_saver ${QM_FAULT_DIR}/support/settings_saver_main.cpp)
target_include_directories(qm_settings_saver PRIVATE ${QM_FAULT_DIR})
target_link_libraries(qm_settings_saver PRIVATE quaymark_settings quaymark_settings_file)

add_executable(fault_window_test ${QM_FAULT_DIR}/fault_window_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(fault_window_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(fault_window_test PRIVATE ${QM_FAULT_DIR})
target_compile_definitions(fault_window_test PRIVATE QM_SETTINGS_SAVER="$<TARGET_FILE:qm_settings_saver>"
  QM_GUI_TEST_DATA="${QM_FAULT_DIR}/data/gui")
target_link_libraries(fault_window_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_udp_listener Qt6::Test qm_qt_test_main)
add_dependencies(fault_window_test qm_settings_saver)
quaymark_discover_tests(fault_window_test LABELS faults concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)
