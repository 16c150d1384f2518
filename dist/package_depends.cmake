# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE):
# adds to CPACK_DEBIAN_PACKAGE_DEPENDS what dpkg-shlibdeps finds the program
# CPACK_ZX_PROGRAM linking, as CPack would with CPACK_DEBIAN_PACKAGE_SHLIBDEPS.
# That stays off because CPack then also calls ldconfig from postinst and
# postrm for every shared object under /usr/lib, the module included, which
# no program links.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT EXISTS "${CPACK_ZX_PROGRAM}")
  message(FATAL_ERROR "no program at ${CPACK_ZX_PROGRAM} to compute the package's dependencies from")
endif()
# dpkg-shlibdeps wants a debian/control beside it; an empty one will do.
set(ZX_SHLIBDEPS_DIR "${CPACK_PACKAGE_DIRECTORY}/_zx_shlibdeps")
file(WRITE "${ZX_SHLIBDEPS_DIR}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "${CPACK_ZX_PROGRAM}"
  WORKING_DIRECTORY "${ZX_SHLIBDEPS_DIR}"
  OUTPUT_VARIABLE ZX_SHLIBDEPS ERROR_VARIABLE ZX_SHLIBDEPS_ERROR RESULT_VARIABLE ZX_SHLIBDEPS_STATUS)
file(REMOVE_RECURSE "${ZX_SHLIBDEPS_DIR}")
if(NOT ZX_SHLIBDEPS_STATUS EQUAL 0 OR NOT ZX_SHLIBDEPS MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps -O ${CPACK_ZX_PROGRAM}: ${ZX_SHLIBDEPS_ERROR}${ZX_SHLIBDEPS}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
