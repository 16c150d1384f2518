# What `cmake --install` (and `make install PREFIX=P`) puts under the
# prefix, and the Debian package `make deb` makes of the same with CPack:
#   bin/zandelorix                        the program, build/handset
#   lib/zandelorix/                       the module and its ARM image
#   lib/systemd/user/zandelorix.service   the user unit
#   share/zandelorix/Zandelorix.ini       the commented example, and zandelorix.conf's
#   share/zandelorix/voices/<pack>/       every pack of ZX_VOICE_PACKS
#   share/man/man1/zandelorix.1, share/man/man5/Zandelorix.ini.5 and zandelorix.conf.5
#   share/doc/zandelorix/                 copyright (LICENSE), CHANGELOG.md, README.md
# The program finds the rest from its own place, so any prefix will do.

install(PROGRAMS $<TARGET_FILE:handset> DESTINATION bin RENAME zandelorix)
# --strip (and the package) strip the program as install(TARGETS) would.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zandelorix\")
  endif()")
install(TARGETS zandelorix LIBRARY DESTINATION lib/zandelorix)
if(ZANDELORIX_ARM_IMAGE)
  install(FILES ${ZANDELORIX_ARM_IMAGE} DESTINATION lib/zandelorix)
endif()

get_directory_property(ZX_PACKS DIRECTORY ${CMAKE_SOURCE_DIR}/voices DEFINITION ZX_VOICE_PACKS)
get_directory_property(ZX_PACKS_BUILT DIRECTORY ${CMAKE_SOURCE_DIR}/voices BINARY_DIR)
foreach(pack IN LISTS ZX_PACKS)
  install(DIRECTORY ${ZX_PACKS_BUILT}/${pack}/ DESTINATION share/zandelorix/voices/${pack})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/examples/Zandelorix.ini ${CMAKE_SOURCE_DIR}/examples/zandelorix.conf
        DESTINATION share/zandelorix)
install(FILES ${CMAKE_BINARY_DIR}/doc/zandelorix.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/Zandelorix.ini.5 ${CMAKE_SOURCE_DIR}/doc/zandelorix.conf.5
        DESTINATION share/man/man5)
install(FILES ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/zandelorix)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/zandelorix RENAME copyright)

# The unit names the program by its whole path, known only when installing.
install(CODE "
  get_filename_component(ZX_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(ZX_PROGRAM \"\${ZX_PREFIX}/bin/zandelorix\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/zandelorix.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/zandelorix.service.in\" \"\${unit}\" @ONLY)")

# --- The Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandelorix)
set(CPACK_PACKAGE_VENDOR "the Zandelorix developers")
set(CPACK_PACKAGE_CONTACT "the Zandelorix developers")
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
# The dependencies from the shared libraries the program links (dpkg-shlibdeps),
# and the CPU emulator, which it opens only to run an ARM image.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZX_UNICORN_PACKAGE}")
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
zx_test(install_man_pages_render LABEL install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/man_pages_test.sh ${PROJECT_VERSION}
          ${CMAKE_BINARY_DIR}/doc/zandelorix.1 ${CMAKE_BINARY_DIR}/doc/Zandelorix.ini.5
          ${CMAKE_SOURCE_DIR}/doc/zandelorix.conf.5)
