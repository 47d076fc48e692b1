# The Windows installer: a 64-bit NSIS installer (CPack) with the program, the tool, the Qt DLLs
# and plugins, the compiler's runtime DLLs, a Start-menu entry with the icon, and an uninstaller.

# The icon inside the program itself, which the Start-menu entry and Explorer show.
enable_language(RC)
if(TARGET quaymark-lite)
  set(QUAYMARK_ICON ${PROJECT_SOURCE_DIR}/resources/QUAYMARKICON.ico)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quaymark-lite.rc
    ${PROJECT_BINARY_DIR}/generated/quaymark-lite.rc @ONLY)
  target_sources(quaymark-lite PRIVATE ${PROJECT_BINARY_DIR}/generated/quaymark-lite.rc)
endif()

# Qt's DLLs beside the executables, its plugins in the folders Qt looks for next to them.
find_package(Qt6 ${QUAYMARK_QT_MIN} QUIET COMPONENTS Core Gui Widgets)
if(Qt6Widgets_FOUND)
  install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> DESTINATION bin)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION bin/platforms)
  foreach(plugin IN ITEMS QWindowsVistaStylePlugin QICOPlugin QJpegPlugin QGifPlugin)
    if(TARGET Qt6::${plugin})
      get_target_property(kind Qt6::${plugin} QT_PLUGIN_TYPE)
      install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION bin/${kind})
    endif()
  endforeach()
endif()

# The compiler's runtime (mingw-w64 with POSIX threads), which the program and Qt link.
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    find_file(dll_path_${dll} ${dll} PATHS /usr/${QUAYMARK_MINGW}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(dll_path ${dll_path_${dll}})
  endif()
  if(NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "The runtime DLL ${dll} of ${CMAKE_CXX_COMPILER} is not there")
  endif()
  list(APPEND QUAYMARK_RUNTIME_DLLS ${dll_path})
endforeach()
install(FILES ${QUAYMARK_RUNTIME_DLLS} DESTINATION bin)

# CMake's own NSIS template builds a 32-bit installer, which 64-bit Windows without its 32-bit
# layer (and wine64 alone) cannot run: the same template with a 64-bit target and registry view.
set(nsis_template_in ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
file(READ ${nsis_template_in} nsis_template)
string(REPLACE "; CPack install script designed for a nmake build"
  "; CPack install script, 64-bit\n  Target amd64-unicode" nsis_template "${nsis_template}")
string(REPLACE "Function .onInit\n" "Function .onInit\n  SetRegView 64\n" nsis_template "${nsis_template}")
string(REPLACE "Function un.onInit\n" "Function un.onInit\n  SetRegView 64\n" nsis_template "${nsis_template}")
if(NOT nsis_template MATCHES "Target amd64-unicode" OR NOT nsis_template MATCHES "SetRegView 64")
  message(FATAL_ERROR "CMake's NSIS template (${nsis_template_in}) is not the one expected")
endif()
set(nsis_template_dir ${PROJECT_BINARY_DIR}/packaging/nsis)
file(WRITE ${nsis_template_dir}/NSIS.template.in "${nsis_template}")
list(PREPEND CMAKE_MODULE_PATH ${nsis_template_dir})

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "QUAYMARK Lite")
set(CPACK_PACKAGE_VENDOR "QUAYMARK")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Course marks of TracTrac races for Expedition")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "quaymark-lite-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "QUAYMARK Lite")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "QUAYMARK Lite")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "QUAYMARK Lite ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "QUAYMARK Lite")
set(CPACK_PACKAGE_EXECUTABLES quaymark-lite "QUAYMARK Lite")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/QUAYMARKICON.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/QUAYMARKICON.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\quaymark-lite.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
include(CPack)
