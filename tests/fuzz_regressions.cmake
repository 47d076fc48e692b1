# Fuzz findings kept as tests, and every seed and kept input replayed through the fuzz targets'
# own bodies, so that the ordinary build (no clang, no libFuzzer) checks the corpus too.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_targets.cmake)

# Each target's body in an object library of its own; the entry point is renamed so that all of
# them fit in one executable. Objects carry no libraries, so the executable links every target's.
set(QM_REPLAY_OBJECTS)
set(QM_REPLAY_LIBS)
foreach(name IN LISTS QM_FUZZ_TARGET_NAMES)
  list(GET QM_FUZZ_SOURCES_${name} 0 entry_source)
  add_library(qm_replay_${name} OBJECT ${entry_source})
  target_include_directories(qm_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(qm_replay_${name} PRIVATE LLVMFuzzerTestOneInput=qm_fuzz_one_input_${name})
  target_link_libraries(qm_replay_${name} PRIVATE quaymark_settings ${QM_FUZZ_LIBS_${name}})
  list(APPEND QM_REPLAY_OBJECTS $<TARGET_OBJECTS:qm_replay_${name}>)
  list(APPEND QM_REPLAY_LIBS ${QM_FUZZ_LIBS_${name}})
endforeach()
list(REMOVE_DUPLICATES QM_REPLAY_LIBS)

add_executable(fuzz_corpus_replay_test ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus_replay_test.cpp ${QM_REPLAY_OBJECTS})
target_include_directories(fuzz_corpus_replay_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_corpus_replay_test PRIVATE QM_FUZZ_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz")
target_link_libraries(fuzz_corpus_replay_test PRIVATE quaymark_settings quaymark_settings_json ${QM_REPLAY_LIBS} qm_test_http_server
  Boost::json GTest::gtest GTest::gtest_main)
gtest_discover_tests(fuzz_corpus_replay_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "fuzz-regressions")

add_executable(fuzz_regressions_test ${CMAKE_CURRENT_LIST_DIR}/fuzz_regressions_test.cpp)
target_include_directories(fuzz_regressions_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_regressions_test PRIVATE
  QM_FUZZ_REGRESSIONS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz/regressions")
target_link_libraries(fuzz_regressions_test PRIVATE quaymark_settings quaymark_settings_json quaymark_feed Boost::json
  GTest::gtest GTest::gtest_main)
gtest_discover_tests(fuzz_regressions_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "fuzz-regressions")
