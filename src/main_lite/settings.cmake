# The settings file's reader and writer: plain C++ on Boost.JSON, so the fuzz targets and their
# regression tests link them without the window.
add_library(quaymark_settings_json STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_format.cpp)
target_include_directories(quaymark_settings_json PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quaymark_settings_json PUBLIC quaymark_settings quaymark_text Boost::json)
