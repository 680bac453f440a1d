# Writes the gzipped manual page of a program from its own --help and --version.
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=file -DNAME=page -DDESCRIPTION=text
#         -DOUTPUT=page.1.gz [-DCOMMANDS=ON] [-DSEE_ALSO=a;b] -P ManPage.cmake
# COMMANDS adds a section with the help of each command the program's --help lists
# ("PROGRAM COMMAND --help"). The page is named NAME even where the file is not (QuentaCfg
# is run as quentacfg), so help2man runs it through a link of that name.

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/${NAME}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(CREATE_LINK "${PROGRAM}" "${work}/${NAME}" SYMBOLIC)

# Help text as it stands, safe in roff: a backslash or a line that starts with a control
# character would be read as markup.
function(roff_literal out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "${work}/include.h2m")
file(WRITE "${include}" "")
if(COMMANDS)
    execute_process(COMMAND "${work}/${NAME}" --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NAME} --help failed: ${rc}")
    endif()
    string(REGEX MATCH "[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:\n(  [^\n]*\n)+" list "${top}")
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${list}")
    file(APPEND "${include}" "[COMMANDS]\n")
    foreach(name IN LISTS names)
        string(STRIP "${name}" name)
        execute_process(COMMAND "${work}/${NAME}" ${name} --help OUTPUT_VARIABLE text
            RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${NAME} ${name} --help failed: ${rc}")
        endif()
        roff_literal(text "${text}")
        file(APPEND "${include}" ".SS \"${NAME} ${name}\"\n.nf\n${text}\n.fi\n")
    endforeach()
endif()
if(SEE_ALSO)
    set(refs "")
    foreach(page IN LISTS SEE_ALSO)
        list(APPEND refs "\\fB${page}\\fR(1)")
    endforeach()
    list(JOIN refs ", " refs)
    file(APPEND "${include}" "[SEE ALSO]\n${refs}\n")
endif()

execute_process(
    COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${DESCRIPTION}" --include "${include}"
            --output "${work}/${NAME}.1" "${work}/${NAME}"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man ${NAME} failed: ${rc}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c "${work}/${NAME}.1" OUTPUT_FILE "${OUTPUT}"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${NAME}.1 failed: ${rc}")
endif()
