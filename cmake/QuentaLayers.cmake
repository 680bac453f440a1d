# Layering by the build: a library target exposes only its own headers, and a target reaches
# another's only by linking it. The headers are linked into a folder of the build tree per
# target, laid out as the sources include them ("engine/ModuleEngine.h"), so an include of a
# layer the target does not link fails to compile instead of growing a hidden dependency.
# Plain per-target include folders cannot do this where one source folder holds several layers
# (firmware/: the timer below the engine, the upload above it, the upload dialog beside the
# wizard; tools/quentacfg-cli/: the recipe library and the program).
#
# The layers, lowest first; each links only layers below it:
#   fileio, trace -> serial_library -> firmware timer (quenta_firmware) -> engine -> upload,
#   ports (the port list and open-failure reasons both front ends use), profiles (set's words
#   and the settings file both front ends read) -> resources,
#   controls -> app -> firmware chooser -> wizard, settings sheet, upload dialog -> program;
#   quentacfg-cli beside the desktop.
# quenta-sim stands alone: it must not share code with the library it is used to test.
# The links across the order above, each where the layout puts a part, named where it is linked:
#   - the engine links quenta_firmware: its waits use the media timer the firmware folder keeps
#     for the upload's time-outs;
#   - the settings sheet links quenta_wizard: it is built on the wizard's sheet and page bases
#     and runs its module work on the wizard's port worker;
#   - quenta-bench links quenta_app for the user's language and the program's location.

# quenta_expose_headers(target [BASE dir] [HEADERS h...])
# Exposes the target's headers (by default the .h files among its sources), included by their
# path below BASE (default: the source root).
function(quenta_expose_headers target)
    cmake_parse_arguments(arg "" "BASE" "HEADERS" ${ARGN})
    if(NOT arg_BASE)
        set(arg_BASE ${CMAKE_SOURCE_DIR})
    endif()
    if(NOT arg_HEADERS)
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.h$")
        set(arg_HEADERS ${sources})
    endif()
    set(root ${CMAKE_BINARY_DIR}/exposed/${target})
    # Made anew at each configure, so a header taken out of the list is no longer reachable.
    file(REMOVE_RECURSE ${root})
    foreach(header IN LISTS arg_HEADERS)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
            NORMALIZE OUTPUT_VARIABLE absolute)
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY ${arg_BASE} OUTPUT_VARIABLE relative)
        cmake_path(GET relative PARENT_PATH folder)
        file(MAKE_DIRECTORY ${root}/${folder})
        file(CREATE_LINK ${absolute} ${root}/${relative} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
