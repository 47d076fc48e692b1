# The desktop program: the window's code as the library quaymark_gui (also linked by the GUI
# tests and benchmarks) and the executable quaymark-lite.
include(${CMAKE_CURRENT_LIST_DIR}/dialogs.cmake)

set(QUAYMARK_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bottom_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bottom_bar.hpp
  ${CMAKE_CURRENT_LIST_DIR}/class_live_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/class_live_controls.hpp
  ${CMAKE_CURRENT_LIST_DIR}/console_backlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_backlog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/console_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_helpers.hpp
  ${CMAKE_CURRENT_LIST_DIR}/link_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_row.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_items.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_moves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_moves.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_picture.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_scene.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_style.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_style.hpp
  ${CMAKE_CURRENT_LIST_DIR}/map_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/map_view.hpp
  ${CMAKE_CURRENT_LIST_DIR}/marks_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/marks_panel.hpp
  ${CMAKE_CURRENT_LIST_DIR}/marks_table_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/marks_table_model.hpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_row.hpp
  ${CMAKE_CURRENT_LIST_DIR}/file_names.hpp
  ${CMAKE_CURRENT_LIST_DIR}/plain_text.hpp
  ${CMAKE_CURRENT_LIST_DIR}/quaymark_lite_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quaymark_lite_app.hpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_path.hpp
  ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme.hpp
  ${CMAKE_CURRENT_LIST_DIR}/toggle_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toggle_switch.hpp
  ${CMAKE_CURRENT_LIST_DIR}/user_prompts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_prompts.hpp
  ${CMAKE_CURRENT_LIST_DIR}/window_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_marks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_outputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_offline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_relays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_relays.hpp
  ${CMAKE_CURRENT_LIST_DIR}/window_tabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_tabs.hpp)

add_library(quaymark_gui STATIC ${QUAYMARK_GUI_SOURCES} ${QUAYMARK_DIALOG_SOURCES})
target_include_directories(quaymark_gui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quaymark_gui PUBLIC quaymark_settings quaymark_core quaymark_settings_file Qt6::Widgets)
# Qt's lower-case keywords (signals, slots, emit) are macros that clash with ordinary names in
# the core's headers; the window's code uses Q_SIGNALS, Q_SLOTS and Q_EMIT instead.
target_compile_definitions(quaymark_gui PUBLIC QT_NO_KEYWORDS)
set_target_properties(quaymark_gui PROPERTIES AUTOMOC ON)

# The resources (icon, logo) go into the executables themselves: resources compiled into a
# static library would need explicit initialisation.
add_executable(quaymark-lite WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${QUAYMARK_RESOURCE_QRC})
target_link_libraries(quaymark-lite PRIVATE quaymark_settings quaymark_gui)
set_target_properties(quaymark-lite PROPERTIES AUTORCC ON)
install(TARGETS quaymark-lite RUNTIME DESTINATION bin)
