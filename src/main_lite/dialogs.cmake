# The Settings, About and GPX export pieces of the window, its resources and their install rules.
# Included by the window's build rules and by the tests; the targets and install rules are made once.

set(QUAYMARK_DIALOG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dialog_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_common.hpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dialog.hpp
  ${CMAKE_CURRENT_LIST_DIR}/gpx_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpx_export.hpp)

get_filename_component(QUAYMARK_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../../resources ABSOLUTE)
set(QUAYMARK_RESOURCE_QRC ${QUAYMARK_RESOURCE_DIR}/resources.qrc)

get_property(quaymark_dialog_rules_done GLOBAL PROPERTY QUAYMARK_DIALOG_RULES_DONE)
if(NOT quaymark_dialog_rules_done)
  set_property(GLOBAL PROPERTY QUAYMARK_DIALOG_RULES_DONE TRUE)

  find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Gui)

  # Regenerates the icon and the logo (scripts/make-icons); not part of the normal build.
  get_filename_component(quaymark_tools_dir ${CMAKE_CURRENT_LIST_DIR}/../../tools ABSOLUTE)
  add_executable(quaymark-make-icons EXCLUDE_FROM_ALL ${quaymark_tools_dir}/make_icons.cpp)
  target_link_libraries(quaymark-make-icons PRIVATE quaymark_settings Qt6::Gui)
  set_target_properties(quaymark-make-icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  if(UNIX AND NOT APPLE)
    include(GNUInstallDirs)
    install(FILES ${QUAYMARK_RESOURCE_DIR}/quaymark-lite.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
      install(FILES ${QUAYMARK_RESOURCE_DIR}/icons/quaymark-lite-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME quaymark-lite.png)
    endforeach()
  endif()
endif()
