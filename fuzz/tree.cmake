# Initial cache of the fuzz tree (cmake -C fuzz/tree.cmake): clang, the fuzz targets, and
# nothing that the targets do not need.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(QUENTA_BUILD_FUZZ ON CACHE BOOL "")
set(QUENTA_BUILD_TESTS OFF CACHE BOOL "")
set(QUENTA_BUILD_BENCH OFF CACHE BOOL "")
set(QUENTA_BUILD_SIM OFF CACHE BOOL "")
set(QUENTA_BUILD_DESKTOP OFF CACHE BOOL "")
