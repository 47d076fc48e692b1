# Tests of the main window (Qt Widgets, offscreen) and the screenshot helper.

if(NOT QUAYMARK_BUILD_GUI)
  return()
endif()
find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)

# The window runs beside the forwarder's thread, its download workers and the link's listener, so
# its tests also run under ThreadSanitizer.
add_executable(gui_window_test ${CMAKE_CURRENT_LIST_DIR}/gui_window_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_window_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_window_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(gui_window_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server qm_test_udp_listener
  qm_test_ws_server Qt6::Test qm_qt_test_main)
quaymark_discover_tests(gui_window_test LABELS gui concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The window shows what holds: the live indicator, failed and cancelled loads, a link set up late.
add_executable(gui_honest_status_test ${CMAKE_CURRENT_LIST_DIR}/gui_honest_status_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_honest_status_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_honest_status_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_include_directories(gui_honest_status_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gui_honest_status_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder Qt6::Test qm_qt_test_main)
quaymark_discover_tests(gui_honest_status_test LABELS gui concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Markup from servers and datagrams shown as text, and a flood on the receive port.
add_executable(gui_hostile_input_test ${CMAKE_CURRENT_LIST_DIR}/gui_hostile_input_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_hostile_input_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_hostile_input_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(gui_hostile_input_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_udp_listener Qt6::Test qm_qt_test_main)
quaymark_discover_tests(gui_hostile_input_test LABELS gui concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The window's habits: title, course order, keys, tooltips, remembered size and place. Its main
# sets its own small, scaled offscreen screen.
add_executable(gui_habits_test ${CMAKE_CURRENT_LIST_DIR}/gui_habits_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_habits_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_habits_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(gui_habits_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_ws_server Qt6::Test GTest::gtest)
quaymark_discover_tests(gui_habits_test LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Pictures of the window for the documentation (scripts/screenshot); built on request only.
add_executable(quaymark-screenshot EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/gui_screenshot.cpp
  ${QUAYMARK_RESOURCE_QRC})
set_target_properties(quaymark-screenshot PROPERTIES AUTOMOC ON AUTORCC ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_compile_definitions(quaymark-screenshot PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(quaymark-screenshot PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_udp_listener Qt6::Test)

# Every text of the window readable on its background in both appearances; prints the ratios.
add_executable(theme_contrast_test ${CMAKE_CURRENT_LIST_DIR}/theme_contrast_test.cpp)
target_link_libraries(theme_contrast_test PRIVATE quaymark_gui GTest::gtest GTest::gtest_main)
quaymark_discover_tests(theme_contrast_test LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The NMEA 0183 output set from the settings: the course over UDP beside Expedition, the TCP
# server's state in the bottom bar.
add_executable(gui_nmea_test ${CMAKE_CURRENT_LIST_DIR}/gui_nmea_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_nmea_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_nmea_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_include_directories(gui_nmea_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gui_nmea_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server qm_test_udp_listener
  Qt6::Test qm_qt_test_main)
quaymark_discover_tests(gui_nmea_test LABELS gui concurrency ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The window's Signal K output against a real, secured Signal K server (one per program: it takes
# seconds to start), and the Settings dialog's Signal K checks. Not on Windows: the server is a
# Linux node program, which a Windows program (under wine) cannot start.
if(NOT WIN32)
  add_executable(gui_signalk_test ${CMAKE_CURRENT_LIST_DIR}/gui_signalk_test.cpp ${QUAYMARK_RESOURCE_QRC})
  set_target_properties(gui_signalk_test PROPERTIES AUTOMOC ON AUTORCC ON)
  target_compile_definitions(gui_signalk_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
  target_include_directories(gui_signalk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(gui_signalk_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server qm_test_udp_listener
    Qt6::Test qm_qt_test_main)
  add_test(NAME gui_signalk_test COMMAND gui_signalk_test)
  set_tests_properties(gui_signalk_test PROPERTIES LABELS "gui;signalk" ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

# The Map tab: the course drawn from a race of the local document server, moves from the local
# feed server, selection shared with the marks table, zoom, pan and fit.
add_executable(gui_map_test ${CMAKE_CURRENT_LIST_DIR}/gui_map_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_map_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_map_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(gui_map_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server qm_test_ws_server
  qm_test_frame_builder Qt6::Test qm_qt_test_main)
# Wine limit: no font reaches Qt's offscreen platform under wine, so every label is drawn as boxes,
# wider than the real text, and the one beside W1 covers its symbol where the test reads its colour.
quaymark_discover_tests(gui_map_test LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
  WINE_LIMITS MapTab.DrawsTheMarksAndTheCourseOfTheSelectedClass)

# Offline races in the window: record and replay the feed, a dropped file, the saved document.
add_executable(gui_offline_test ${CMAKE_CURRENT_LIST_DIR}/gui_offline_test.cpp ${QUAYMARK_RESOURCE_QRC})
set_target_properties(gui_offline_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_compile_definitions(gui_offline_test PRIVATE QM_GUI_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gui")
target_link_libraries(gui_offline_test PRIVATE quaymark_settings quaymark_gui qm_test_http_server
  qm_test_udp_listener qm_test_ws_server qm_test_frame_builder Qt6::Test qm_qt_test_main)
quaymark_discover_tests(gui_offline_test LABELS "gui;offline;concurrency" ENVIRONMENT QT_QPA_PLATFORM=offscreen)
