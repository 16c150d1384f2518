# What `cmake --install` (and `make install PREFIX=P`) puts under the
# prefix, and the Debian package `make deb` makes of the same with CPack:
#   bin/zandelorix                        the program, build/handset
#   lib/zandelorix/                       the module and its image for the handset's ARM CPU
#   lib/systemd/user/zandelorix.service   the user unit
#   share/zandelorix/Zandelorix.ini       the commented example, and zandelorix.conf's
#   share/zandelorix/voices/<pack>/       every pack of ZX_VOICE_PACKS
#   share/man/man1/zandelorix.1.gz, share/man/man5/Zandelorix.ini.5.gz and zandelorix.conf.5.gz
#   share/doc/zandelorix/                 copyright (LICENSE), changelog.gz (CHANGELOG.md), README.md
#   share/doc/zandelorix/doc/             the guides README.md links to, and its screenshot
#   share/lintian/overrides/zandelorix    the package only: why lintian's tags left do not apply
# The program finds the rest from its own place, so any prefix will do.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(ZANDELORIX_MAINTAINER "Zandelorix developers <zandelorix@example.org>" CACHE STRING
    "The package's Maintainer and the changelog's signature: name <address>")

# zx_install_strip(FILE STRIP): FILE, a path under the prefix, stripped with
# STRIP when the install strips (--strip, and the package) as
# install(TARGETS) would strip it.
function(zx_install_strip file strip)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${strip}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

# zx_gzip(INPUT OUTPUT): OUTPUT made from INPUT by gzip -9n, with no name
# and no time in it, the same bytes from every build.
function(zx_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${input} ${output}
    DEPENDS ${input} VERBATIM)
endfunction()

install(PROGRAMS $<TARGET_FILE:handset> DESTINATION bin RENAME zandelorix)
zx_install_strip(bin/zandelorix ${CMAKE_STRIP})
install(TARGETS zandelorix LIBRARY DESTINATION lib/zandelorix)
if(ZANDELORIX_ARM_IMAGE)
  install(FILES ${ZANDELORIX_ARM_IMAGE} DESTINATION lib/zandelorix)
  get_filename_component(ZX_ARM_IMAGE_NAME ${ZANDELORIX_ARM_IMAGE} NAME)
  zx_install_strip(lib/zandelorix/${ZX_ARM_IMAGE_NAME} ${ZX_ARM_STRIP})
endif()

get_directory_property(ZX_PACKS DIRECTORY ${CMAKE_SOURCE_DIR}/voices DEFINITION ZX_VOICE_PACKS)
get_directory_property(ZX_PACKS_BUILT DIRECTORY ${CMAKE_SOURCE_DIR}/voices BINARY_DIR)
foreach(pack IN LISTS ZX_PACKS)
  install(DIRECTORY ${ZX_PACKS_BUILT}/${pack}/ DESTINATION share/zandelorix/voices/${pack})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/examples/Zandelorix.ini ${CMAKE_SOURCE_DIR}/examples/zandelorix.conf
        DESTINATION share/zandelorix)

# Man pages and the changelog compressed, as Debian keeps them.
set(ZX_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${ZX_DIST_DIR})
# The pages as doc/ makes them (build/doc/), zandelorix.conf(5) as written.
set(ZX_MAN_PAGES ${CMAKE_BINARY_DIR}/doc/zandelorix.1 ${CMAKE_BINARY_DIR}/doc/Zandelorix.ini.5
    ${CMAKE_SOURCE_DIR}/doc/zandelorix.conf.5)
set(ZX_COMPRESSED "")
foreach(page IN LISTS ZX_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  zx_gzip(${page} ${ZX_DIST_DIR}/${name}.gz)
  list(APPEND ZX_COMPRESSED ${ZX_DIST_DIR}/${name}.gz)
  string(REGEX REPLACE ".*\\." "" section ${name})
  install(FILES ${ZX_DIST_DIR}/${name}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_command(OUTPUT ${ZX_DIST_DIR}/changelog
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py
          ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION} "${ZANDELORIX_MAINTAINER}"
          ${ZX_DIST_DIR}/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.py
  VERBATIM)
zx_gzip(${ZX_DIST_DIR}/changelog ${ZX_DIST_DIR}/changelog.gz)
list(APPEND ZX_COMPRESSED ${ZX_DIST_DIR}/changelog.gz)
add_custom_target(dist_documents ALL DEPENDS ${ZX_COMPRESSED})
add_dependencies(dist_documents man_pages)
install(FILES ${ZX_DIST_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/zandelorix)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/zandelorix RENAME copyright)
# The guides the README links to, where its links find them.
file(GLOB ZX_GUIDES ${CMAKE_SOURCE_DIR}/doc/*.md)
install(FILES ${ZX_GUIDES} ${CMAKE_SOURCE_DIR}/doc/window.png DESTINATION share/doc/zandelorix/doc)

# The unit names the program by its whole path, known only when installing.
install(CODE "
  get_filename_component(ZX_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(ZX_PROGRAM \"\${ZX_PREFIX}/bin/zandelorix\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/zandelorix.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/zandelorix.service.in\" \"\${unit}\" @ONLY)")

# The package's lintian overrides, in the package only (see below).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME zandelorix COMPONENT package EXCLUDE_FROM_ALL)

# --- The Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandelorix)
set(CPACK_PACKAGE_VENDOR "the Zandelorix developers")
set(CPACK_PACKAGE_CONTACT "${ZANDELORIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resident talking clock for a mobile handset, emulated")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The Zandelorix module speaks the time from recorded sound files, on a key\n"
  "combination and on a schedule. This package holds the module, its image for\n"
  "the handset's ARM CPU, voice packs and an emulated handset that runs it: at\n"
  "a terminal, once with `zandelorix say`, or as a resident clock with a\n"
  "control socket, quiet hours and the desktop's do-not-disturb.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Everything `make install` installs, and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
# The dependencies: the CPU emulator, which the program opens only to run
# an ARM image, the window's fonts, and what dpkg-shlibdeps finds the
# program linking, computed by package_depends.cmake. CPack's own
# computation (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) stays off: it would also
# give the package ldconfig calls for the module, which is no library.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZX_UNICORN_PACKAGE}, fonts-dejavu-core")
set(CPACK_ZX_PROGRAM ${CMAKE_BINARY_DIR}/handset)  # $<TARGET_FILE:handset>, which bin/zandelorix is
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake)
include(CPack)

# --- Tests --------------------------------------------------------------------
zx_test(install_prefix_end_to_end LABEL install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION} "${ZANDELORIX_ARM_IMAGE}" ${ZX_PACKS}
  PROPERTIES TIMEOUT 300)
zx_test(install_debian_package LABEL install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/deb_test.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION} "${ZANDELORIX_ARM_IMAGE}" ${ZX_PACKS}
  PROPERTIES TIMEOUT 300)
zx_test(install_debian_package_lintian_clean LABEL install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/lintian_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
  PROPERTIES TIMEOUT 300)
# The README's commands as a user runs them: install under ~/.local, the
# unit at login, the first minute; and the check on READMEs made wrong.
zx_test(readme_user_path LABEL install
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tests/readme_test.py
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  PROPERTIES TIMEOUT 300)
zx_test(readme_user_path_check_finds_faults LABEL install
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tests/readme_test.py
          --faults ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  PROPERTIES TIMEOUT 300)
zx_test(install_man_pages_render LABEL install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/man_pages_test.sh ${PROJECT_VERSION} ${ZX_MAN_PAGES})
