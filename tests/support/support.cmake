# The local peers that tests and benchmarks start on 127.0.0.1: a scripted HTTP(S) server for race
# documents, a WebSocket server for the feed, a UDP listener standing in for Expedition, and a
# builder of feed frames. Linking one gives the include folder tests/ (`#include "support/…"`).
include_guard(GLOBAL)

set(QM_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/data CACHE INTERNAL "Test data folder")
set(qm_support_dir ${PROJECT_SOURCE_DIR}/tests/support)

# The peers stand in for the service and for Expedition; they are not what the tests check, and
# their Beast code is the costliest of the whole build. So they are compiled lightly:
# AddressSanitizer without UndefinedBehaviorSanitizer, and -O1 where the build optimises and builds
# no benchmarks (the benchmarks' figures include the peers' own work). ThreadSanitizer keeps them
# whole: their threads meet the program's.
# Set on the sources, whose options come after the settings every target shares.
function(qm_test_peer target)
  get_target_property(sources ${target} SOURCES)
  if(QUAYMARK_SANITIZE STREQUAL "address")
    set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined)
  elseif(QUAYMARK_SANITIZE STREQUAL "" AND NOT QUAYMARK_BUILD_BENCH AND NOT MSVC)
    set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O1>)
  endif()
endfunction()

# Linking this one also gives the compile definition QM_TEST_DATA_DIR.
add_library(qm_test_http_server STATIC ${qm_support_dir}/http_server.cpp)
target_include_directories(qm_test_http_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(qm_test_http_server PUBLIC QM_TEST_DATA_DIR="${QM_TEST_DATA_DIR}")
qm_test_peer(qm_test_http_server)
target_link_libraries(qm_test_http_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_library(qm_test_ws_server STATIC ${qm_support_dir}/ws_server.cpp)
target_include_directories(qm_test_ws_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(qm_test_ws_server PRIVATE QM_WS_TLS_DIR="${QM_TEST_DATA_DIR}/tls")
qm_test_peer(qm_test_ws_server)
target_link_libraries(qm_test_ws_server PUBLIC quaymark_settings quaymark_platform Boost::headers
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

add_library(qm_test_udp_listener STATIC ${qm_support_dir}/udp_listener.cpp)
target_include_directories(qm_test_udp_listener PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qm_test_udp_listener PUBLIC quaymark_settings quaymark_platform Boost::headers)

add_library(qm_test_frame_builder STATIC ${qm_support_dir}/frame_builder.cpp)
target_include_directories(qm_test_frame_builder PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qm_test_frame_builder PUBLIC quaymark_settings)
