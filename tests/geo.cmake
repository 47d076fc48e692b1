# The geometry of a course: distances, bearings, lines, the local projection, positions as text.
add_executable(geo_geometry_test ${CMAKE_CURRENT_LIST_DIR}/geo_geometry_test.cpp)
target_link_libraries(geo_geometry_test PRIVATE quaymark_settings quaymark_geo GTest::gtest GTest::gtest_main)
quaymark_discover_tests(geo_geometry_test LABELS geo)
