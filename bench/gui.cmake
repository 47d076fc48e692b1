# Figures of the window: start-up to the first frame, UI-thread stretches under a live load, peak
# memory. Uses the tests' document server, so it needs the tests' targets.
if(QUAYMARK_BUILD_GUI AND TARGET qm_test_http_server AND TARGET quaymark-lite)
  find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)
  add_executable(gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui_bench.cpp ${QUAYMARK_RESOURCE_QRC})
  set_target_properties(gui_bench PROPERTIES AUTORCC ON)
  target_compile_definitions(gui_bench PRIVATE QUAYMARK_LITE_PATH="$<TARGET_FILE:quaymark-lite>")
  target_link_libraries(gui_bench PRIVATE quaymark_settings quaymark_gui qm_test_http_server Qt6::Test)
  add_dependencies(gui_bench quaymark-lite)
endif()
