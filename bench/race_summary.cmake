# The whole `quaymark-cli inspect` of a 12 MB document from loopback against the same pipeline in
# Python (race_summary_bench.py, race_summary_pipeline.py): a script that scripts/bench runs as a harness.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/race_summary_bench
    CONTENT "#!/bin/sh\nexec \"${Python3_EXECUTABLE}\" \"${CMAKE_CURRENT_LIST_DIR}/race_summary_bench.py\" \"$<TARGET_FILE:quaymark-cli>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
