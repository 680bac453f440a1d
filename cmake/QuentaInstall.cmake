# Installing. The run-time pieces stay together in one program folder, as in build/<kind>/bin:
# the programs find the libraries and the help beside themselves (through /proc/self/exe, which
# sees through the links on the path), so nothing needs an RPATH. Around the folder: the
# commands on the path, the menu entry, icons, manual pages, completion and the adapters' udev
# rule. `cpack -G DEB` packs the same tree.
include(GNUInstallDirs)

set(QUENTA_INSTALL_PROGRAM_DIR lib/quentacfg CACHE STRING
    "The program folder, relative to the install prefix")
set(QUENTA_APP_ID org.quenta.QuentaCfg)
# The day of the release named by the project's version, for the metainfo and the changelog.
set(QUENTA_RELEASE_DATE 2026-12-19)
set(QUENTA_RELEASE_DATE_RFC2822 "Sat, 19 Dec 2026 00:00:00 +0000")
set(QUENTA_MAINTAINER "QuentaCfg developers <quentacfg@example.org>")

set(quentaPackaging ${CMAKE_SOURCE_DIR}/packaging)
set(quentaStaged ${CMAKE_BINARY_DIR}/packaging)
set(quentaProgramDir ${QUENTA_INSTALL_PROGRAM_DIR})
file(MAKE_DIRECTORY ${quentaStaged}/bin)

# Program folder.
set(quentaPrograms quentacfg-cli)
set(quentaCommands quentacfg-cli=quentacfg-cli)
if(TARGET QuentaCfg)
    list(APPEND quentaPrograms QuentaCfg)
    list(APPEND quentaCommands quentacfg=QuentaCfg)
endif()
if(TARGET quenta-sim)
    list(APPEND quentaPrograms quenta-sim)
    list(APPEND quentaCommands quenta-sim=quenta-sim)
endif()
install(TARGETS ${quentaPrograms} RUNTIME DESTINATION ${quentaProgramDir})
install(TARGETS serwire LIBRARY DESTINATION ${quentaProgramDir})
if(TARGET QuentaCfgRes)
    install(TARGETS QuentaCfgRes LIBRARY DESTINATION ${quentaProgramDir})
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/
        DESTINATION ${quentaProgramDir}/quentacfg.help)
endif()
# Marks the folder as an installed copy: the settings then go to the user's folder even where
# the folder is writable (see app/SettingsLocation.h).
configure_file(${quentaPackaging}/installed.in ${quentaStaged}/quentacfg.installed @ONLY)
install(FILES ${quentaStaged}/quentacfg.installed DESTINATION ${quentaProgramDir})

# Commands on the path: relative links into the program folder, so the tree can move.
foreach(command IN LISTS quentaCommands)
    string(REPLACE "=" ";" command "${command}")
    list(GET command 0 name)
    list(GET command 1 file)
    file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${quentaProgramDir}/${file})
    file(CREATE_LINK ${target} ${quentaStaged}/bin/${name} SYMBOLIC)
    install(FILES ${quentaStaged}/bin/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${quentaPackaging}/quentacfg-cli.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quentacfg-cli)
# Read by udev only under /usr/lib or /etc: a /usr/local install leaves it for the admin to copy.
install(FILES ${quentaPackaging}/70-quentacfg.rules DESTINATION lib/udev/rules.d)

# What the build makes by running its own programs (icons, manual pages) is made only where they
# run plainly: not under a sanitizer, whose leak report at exit would fail the build, nor
# cross-compiled.
set(quentaPlainTree OFF)
if(QUENTA_SANITIZE STREQUAL "" AND NOT QUENTA_BUILD_FUZZ AND NOT CMAKE_CROSSCOMPILING)
    set(quentaPlainTree ON)
endif()

# Desktop integration.
if(TARGET QuentaCfg)
    install(FILES ${quentaPackaging}/${QUENTA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${quentaPackaging}/${QUENTA_APP_ID}.metainfo.xml.in
        ${quentaStaged}/${QUENTA_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${quentaStaged}/${QUENTA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    set(quentaIcon ${CMAKE_SOURCE_DIR}/resources/icons/130.svg)
    install(FILES ${quentaIcon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME quentacfg.svg)
endif()
if(TARGET QuentaCfg AND quentaPlainTree)
    # The window icon of the resource library, drawn by Qt at each size of the theme.
    add_executable(quenta-render-icon ${quentaPackaging}/RenderIcon.cpp)
    target_link_libraries(quenta-render-icon PRIVATE Qt6::Gui Qt6::Svg)
    set_target_properties(quenta-render-icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${quentaStaged})
    set(quentaIconFiles "")
    foreach(size 16 22 24 32 48 64 128 256)
        set(png ${quentaStaged}/icons/${size}x${size}/quentacfg.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${quentaStaged}/icons/${size}x${size}
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                    $<TARGET_FILE:quenta-render-icon> ${quentaIcon} ${size} ${png}
            DEPENDS quenta-render-icon ${quentaIcon}
            COMMENT "Rendering the ${size}x${size} icon"
            VERBATIM)
        list(APPEND quentaIconFiles ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(quenta_icons ALL DEPENDS ${quentaIconFiles})
endif()

# Manual pages, from the programs' own --help and --version: the page cannot say other than
# the program.
find_program(QUENTA_HELP2MAN help2man)
find_program(QUENTA_GZIP gzip)
set(quentaManPages "")
function(quenta_man_page name target description)
    cmake_parse_arguments(M "COMMANDS" "" "SEE_ALSO" ${ARGN})
    set(page ${quentaStaged}/man/${name}.1.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${quentaStaged}/man
        COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QUENTA_HELP2MAN} -DGZIP=${QUENTA_GZIP}
                -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${name} "-DDESCRIPTION=${description}"
                -DOUTPUT=${page} -DCOMMANDS=${M_COMMANDS} "-DSEE_ALSO=${M_SEE_ALSO}"
                -P ${quentaPackaging}/ManPage.cmake
        DEPENDS ${target} ${quentaPackaging}/ManPage.cmake
        COMMENT "Writing the manual page of ${name}"
        VERBATIM)
    set(quentaManPages ${quentaManPages} ${page} PARENT_SCOPE)
endfunction()
if(QUENTA_HELP2MAN AND QUENTA_GZIP AND quentaPlainTree)
    quenta_man_page(quentacfg-cli quentacfg-cli
        "configure Quenta serial Bluetooth modules from the command line" COMMANDS
        SEE_ALSO quentacfg quenta-sim)
    if(TARGET QuentaCfg)
        quenta_man_page(quentacfg QuentaCfg "set up Quenta serial Bluetooth modules"
            SEE_ALSO quentacfg-cli quenta-sim)
    endif()
    if(TARGET quenta-sim)
        quenta_man_page(quenta-sim quenta-sim "simulate Quenta serial Bluetooth modules"
            SEE_ALSO quentacfg quentacfg-cli)
    endif()
    add_custom_target(quenta_man_pages ALL DEPENDS ${quentaManPages})
    install(FILES ${quentaManPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "No manual pages in this tree (help2man: ${QUENTA_HELP2MAN})")
endif()

# The package's own papers, as Debian wants them: copyright as it is, the changelog gzipped.
set(quentaDocDir ${CMAKE_INSTALL_DATADIR}/doc/quentacfg)
install(FILES ${quentaPackaging}/copyright DESTINATION ${quentaDocDir})
install(FILES ${quentaPackaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME quentacfg)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENTA_MAINTAINER}")
configure_file(${quentaPackaging}/changelog.in ${quentaStaged}/changelog @ONLY)
if(QUENTA_GZIP)
    add_custom_command(OUTPUT ${quentaStaged}/changelog.gz
        COMMAND ${QUENTA_GZIP} -9nf -k ${quentaStaged}/changelog
        DEPENDS ${quentaStaged}/changelog
        VERBATIM)
    add_custom_target(quenta_changelog ALL DEPENDS ${quentaStaged}/changelog.gz)
    install(FILES ${quentaStaged}/changelog.gz DESTINATION ${quentaDocDir})
endif()

# The Debian package: quentacfg_<version>_<arch>.deb, its dependencies from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quentacfg)
set(CPACK_PACKAGE_VENDOR "The QuentaCfg developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up serial Bluetooth modules of the Quenta family")
set(CPACK_PACKAGE_DESCRIPTION
    "A Quenta module hangs on a serial port, usually behind a USB serial adapter.
The configurator finds the module when it is switched on, identifies it and
sets its baud rate, flow control and PIN, sets up a second module to connect
to the first and tests the link, edits every parameter in a settings sheet and
uploads new firmware over XMODEM-1K.

The package holds the desktop program (quentacfg), its command-line front end
(quentacfg-cli) and a simulator of the modules (quenta-sim), with a udev rule
that lets the logged-in user open the usual USB serial adapters and keeps
ModemManager off them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, so no library names them: the display's platform plugins, and
# Qt's own texts in the user's language.
if(TARGET QuentaCfg)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
endif()
# Our own maintainer scripts (the udev rule for adapters plugged in already) also keep CPack
# from adding ldconfig calls: the libraries are private to the program folder.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quentaPackaging}/postinst ${quentaPackaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
