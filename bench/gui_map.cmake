# Figures of the window's Map tab under a live load: the UI thread's longest busy stretch with the
# map shown (beside the same with the marks table shown) and how often the scene was updated.
if(QUAYMARK_BUILD_GUI AND TARGET qm_test_http_server AND TARGET quaymark_gui)
  find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Widgets Test)
  add_executable(gui_map_bench ${CMAKE_CURRENT_LIST_DIR}/gui_map_bench.cpp)
  target_link_libraries(gui_map_bench PRIVATE quaymark_settings quaymark_gui qm_test_http_server Qt6::Test)
endif()
