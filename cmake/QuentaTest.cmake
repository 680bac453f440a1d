include(GoogleTest)

set(QUENTA_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests-bin)

# quenta_add_test(name SOURCES ... [LIBS ...] [THREADED])
# THREADED tests also run in the ThreadSanitizer build.
function(quenta_add_test name)
    cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTA_TEST_BIN_DIR})
    # The test support ("support/TempDir.h"); the code under test comes from what it links.
    target_link_libraries(${name} PRIVATE quenta_test_support)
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

# quenta_add_qt_test(name SOURCES ... [LIBS ...])
# A gtest program with a QApplication on the offscreen platform, so it needs no display.
function(quenta_add_qt_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT TARGET Qt6::Test)
        find_package(Qt6 REQUIRED COMPONENTS Test)
    endif()
    add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Widgets Qt6::Test GTest::gtest
        Threads::Threads)
    target_link_libraries(${name} PRIVATE quenta_test_support)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTA_TEST_BIN_DIR}
        AUTOMOC ON)
    target_compile_definitions(${name} PRIVATE
        QUENTA_RUNTIME_DIR="${QUENTA_RUNTIME_DIR}"
        QUENTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        QUENTA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(env QT_QPA_PLATFORM=offscreen)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()
