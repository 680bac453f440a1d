include(GoogleTest)

set(QUENTA_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests-bin)

# Whether this tree builds and registers tests of a kind (QUENTA_TESTS, see the top level).
#   logic     plain gtest programs: every tree that runs them all
#   threaded  gtest programs with threads: those, and the ThreadSanitizer tree's choice
#   product   the desktop and what users install: those, and the build users get
function(quenta_test_wanted kind out)
    set(wanted FALSE)
    if(QUENTA_TESTS STREQUAL "all")
        set(wanted TRUE)
    elseif(QUENTA_TESTS STREQUAL "threaded" AND kind STREQUAL "threaded")
        set(wanted TRUE)
    elseif(QUENTA_TESTS STREQUAL "product" AND kind STREQUAL "product")
        set(wanted TRUE)
    endif()
    set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# What nearly every test file includes, parsed once per program instead of once per file;
# building the header costs about as much as three files parse, so a program of fewer files
# goes without. Only with gcc: clang is handed its header by absolute paths that ccache does
# not make relative, so the header and every file using it would miss in another clone, and
# clang parses these headers in half gcc's time anyway.
function(quenta_test_pch name)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    get_target_property(sources ${name} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources files)
    if(files GREATER_EQUAL 4)
        target_precompile_headers(${name} PRIVATE ${ARGN})
    endif()
endfunction()
set(QUENTA_TEST_PCH <gtest/gtest.h> <algorithm> <chrono> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <string> <thread> <vector>)
# And what most desktop tests include besides.
set(QUENTA_QT_TEST_PCH <QApplication> <QCheckBox> <QComboBox> <QDialog> <QLabel> <QLineEdit>
    <QPushButton> <QRadioButton> <QString> <QTest> <QTimer> <QWidget>)

# Registers a gtest program's tests with their label where the tree wants the kind; a program
# it does not want is still defined, so that its folder's further settings apply, but neither
# built nor run.
function(quenta_discover_tests name kind label)
    quenta_test_wanted(${kind} wanted)
    if(NOT wanted)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        return()
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${label} TIMEOUT 300 ${ARGN})
endfunction()

# gcc 12 sees bounds broken inside std::string's own copy where a string is built from pieces
# (its bugs 105329, 105651), more often with the headers precompiled; the sanitizer trees
# check real bounds.
set(gcc12 $<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>)
set(QUENTA_TEST_OPTIONS $<${gcc12}:-Wno-array-bounds> $<${gcc12}:-Wno-stringop-overflow>
    $<${gcc12}:-Wno-stringop-overread>)

# quenta_add_test(name SOURCES ... [LIBS ...] [THREADED])
# THREADED tests also run in the ThreadSanitizer build.
function(quenta_add_test name)
    cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTA_TEST_BIN_DIR})
    # The test support ("support/TempDir.h", the build's folders in "support/BuildPaths.h");
    # the code under test comes from what it links.
    target_link_libraries(${name} PRIVATE quenta_test_support)
    quenta_test_pch(${name} ${QUENTA_TEST_PCH})
    target_compile_options(${name} PRIVATE ${QUENTA_TEST_OPTIONS})
    # One label each: a list would not survive test discovery.
    set(label logic)
    if(T_THREADED)
        set(label threaded)
    endif()
    quenta_discover_tests(${name} ${label} ${label})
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
    # Qt's test library gives every file the folders of its target, for QFINDTESTDATA, which
    # no test here uses. Undefined, they leave the files and their precompiled header the same
    # in every clone, so that a compiler cache serves another clone (the test command has it
    # leave the definitions out of its hash).
    target_compile_options(${name} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    quenta_test_pch(${name} ${QUENTA_TEST_PCH} ${QUENTA_QT_TEST_PCH})
    target_compile_options(${name} PRIVATE ${QUENTA_TEST_OPTIONS})
    quenta_discover_tests(${name} product desktop ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# quenta_add_product_test(name COMMAND ... [LABEL label] [TIMEOUT seconds])
# A check of the desktop or of what is installed, run by a script of its own.
function(quenta_add_product_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
    quenta_test_wanted(product wanted)
    if(NOT wanted)
        return()
    endif()
    if(NOT T_LABEL)
        set(T_LABEL product)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
