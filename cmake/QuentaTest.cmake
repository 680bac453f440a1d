include(GoogleTest)

set(QUENTA_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests-bin)

# quenta_add_test(name SOURCES ... [LIBS ...] [THREADED])
# THREADED tests also run in the ThreadSanitizer build.
function(quenta_add_test name)
    cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTA_TEST_BIN_DIR})
    target_compile_definitions(${name} PRIVATE
        QUENTA_RUNTIME_DIR="${QUENTA_RUNTIME_DIR}"
        QUENTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # One label each: a list would not survive test discovery.
    set(labels unit)
    if(T_THREADED)
        set(labels threaded)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()
