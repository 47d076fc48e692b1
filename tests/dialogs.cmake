# Tests of the Settings dialog, the About dialog and the GPX export (Qt Widgets, offscreen).
if(NOT QUAYMARK_BUILD_GUI)
  return()
endif()

find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)
include(${CMAKE_CURRENT_LIST_DIR}/../src/main_lite/dialogs.cmake)

# The dialogs built on their own, so that these tests do not wait for the rest of the window. An
# object library, so that the linker keeps the compiled-in resources.
add_library(quaymark_dialogs_under_test OBJECT ${QUAYMARK_DIALOG_SOURCES} ${QUAYMARK_RESOURCE_QRC})
set_target_properties(quaymark_dialogs_under_test PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(quaymark_dialogs_under_test PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(quaymark_dialogs_under_test PUBLIC quaymark_settings quaymark_outputs quaymark_gpx Qt6::Widgets
                                                         Boost::json Boost::url)

foreach(test_name IN ITEMS gpx_export_test dialogs_test)
  add_executable(${test_name} ${CMAKE_CURRENT_LIST_DIR}/${test_name}.cpp)
  set_target_properties(${test_name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${test_name} PRIVATE quaymark_settings quaymark_dialogs_under_test Qt6::Test
    qm_qt_test_main)
  target_compile_definitions(${test_name} PRIVATE
    QUAYMARK_GPX_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/gpx")
  quaymark_discover_tests(${test_name} LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endforeach()

# The sliding switch the window shows for its appearance, driven by the keyboard.
add_executable(dialogs_switch_test ${CMAKE_CURRENT_LIST_DIR}/dialogs_switch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/main_lite/toggle_switch.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/main_lite/toggle_switch.hpp)
set_target_properties(dialogs_switch_test PROPERTIES AUTOMOC ON)
target_include_directories(dialogs_switch_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(dialogs_switch_test PRIVATE Qt6::Widgets Qt6::Test qm_qt_test_main)
quaymark_discover_tests(dialogs_switch_test LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Pictures of the two dialogs in both appearances (run under xvfb-run); built on request only,
# since it borrows the window's theme.
add_executable(quaymark-dialog-screenshots EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/../tools/dialog_screenshots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/main_lite/theme.cpp)
set_target_properties(quaymark-dialog-screenshots PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(quaymark-dialog-screenshots PRIVATE quaymark_settings quaymark_dialogs_under_test)
