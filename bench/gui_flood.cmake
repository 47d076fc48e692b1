# Figures of the window under a flood of datagrams on its receive port: peak memory, how long the
# UI thread stays busy afterwards, what the console kept. Uses the tests' UDP listener.
if(QUAYMARK_BUILD_GUI AND TARGET qm_test_udp_listener AND TARGET quaymark_gui)
  find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)
  add_executable(gui_flood_bench ${CMAKE_CURRENT_LIST_DIR}/gui_flood_bench.cpp)
  target_link_libraries(gui_flood_bench PRIVATE quaymark_settings quaymark_gui qm_test_udp_listener Qt6::Test)
endif()
