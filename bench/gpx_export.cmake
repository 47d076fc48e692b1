# Building the GPX document for a large race, names with escapes and accents included.
if(QUAYMARK_BUILD_GUI)
  find_package(Qt6 ${QUAYMARK_QT_MIN} REQUIRED COMPONENTS Core)
  add_executable(gpx_export_bench ${CMAKE_CURRENT_LIST_DIR}/gpx_export_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/main_lite/gpx_export.cpp)
  target_include_directories(gpx_export_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src)
  target_link_libraries(gpx_export_bench PRIVATE quaymark_settings Qt6::Core
    benchmark::benchmark benchmark::benchmark_main)
endif()
