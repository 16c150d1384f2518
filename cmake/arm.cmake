# The module built for the handset's own CPU, an ARM926EJ-S: the same
# sources as the native build, cross-compiled into build/zandelorix-arm.elf
# with Debian's gcc-arm-none-eabi (ZANDELORIX_ARM_IMAGE_BUILD, on by default).
#
# The image is position independent and linked as one contiguous block that
# begins with kill_data (platform/image-arm.ld); the only relocations left
# for the loader are R_ARM_RELATIVE.
#
# ZANDELORIX_ARM_STATE=thumb (default) compiles the module to Thumb code,
# except core/lifecycle.cpp, which stays in ARM state: Thumb-1 code cannot
# end a routine with a jump through a register, so kill_data and elf_exit
# would return into the image after the release has freed it. In ARM state
# both hand over with a tail jump and nothing of the module is left on the
# call path. ZANDELORIX_ARM_STATE=arm compiles everything to ARM code.

option(ZANDELORIX_ARM_IMAGE_BUILD
  "Cross-build the module for the handset's ARM CPU, with its tests" ON)
set(ZANDELORIX_ARM_IMAGE "")
set(ZX_ARM_IMAGE_TARGET "")  # the target that builds it, for dependencies
if(NOT ZANDELORIX_ARM_IMAGE_BUILD)
  return()
endif()
find_program(ZX_ARM_CXX arm-none-eabi-g++)
find_program(ZX_ARM_READELF arm-none-eabi-readelf)
find_program(ZX_ARM_NM arm-none-eabi-nm)
find_program(ZX_ARM_STRIP arm-none-eabi-strip)  # for the installed image
set(ZANDELORIX_ARM_STATE thumb CACHE STRING
    "Instruction set of the ARM image: thumb or arm")
set_property(CACHE ZANDELORIX_ARM_STATE PROPERTY STRINGS thumb arm)

if(NOT ZX_ARM_CXX OR NOT ZX_ARM_READELF OR NOT ZX_ARM_NM OR NOT ZX_ARM_STRIP)
  message(FATAL_ERROR
    "The ARM image is cross-built with arm-none-eabi-g++, which was not found. "
    "Install it with\n  sudo apt-get install gcc-arm-none-eabi binutils-arm-none-eabi\n"
    "or configure with -DZANDELORIX_ARM_IMAGE_BUILD=OFF to build without it.")
endif()
if(NOT ZANDELORIX_ARM_STATE MATCHES "^(thumb|arm)$")
  message(FATAL_ERROR "ZANDELORIX_ARM_STATE must be thumb or arm, not "
                      "'${ZANDELORIX_ARM_STATE}'")
endif()

set(ZANDELORIX_ARM_IMAGE ${CMAKE_BINARY_DIR}/zandelorix-arm.elf)
set(ZX_ARM_CPU -mcpu=arm926ej-s -mthumb-interwork)
set(ZX_ARM_CXXFLAGS ${ZX_ARM_CPU} -std=c++17 -Os -Wall -Wextra
    ${MODULE_FLAGS} -fvisibility=hidden -fPIE)
if(ZANDELORIX_ARM_STATE STREQUAL "thumb")
  set(ZX_ARM_DEFAULT_STATE -mthumb)
else()
  set(ZX_ARM_DEFAULT_STATE -marm)
endif()

# zx_arm_image(TARGET OUTPUT LIFECYCLE_STATE [SOURCES ...]): the module
# sources (or SOURCES, paths from the top of the tree, which they include
# from) cross-built into OUTPUT, with core/lifecycle.cpp compiled in
# LIFECYCLE_STATE.
function(zx_arm_image target output lifecycle_state)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(sources ${MODULE_SOURCES})
  set(includes "")
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
    set(includes -I${CMAKE_SOURCE_DIR})
  endif()
  set(objects "")
  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-objects)
  file(MAKE_DIRECTORY ${object_dir})
  foreach(source ${sources})
    string(REPLACE "/" "_" stem ${source})
    set(object ${object_dir}/${stem}.o)
    set(state ${ZX_ARM_DEFAULT_STATE})
    if(source STREQUAL "core/lifecycle.cpp")
      set(state ${lifecycle_state})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${ZX_ARM_CXX} ${ZX_ARM_CXXFLAGS} ${state} ${includes}
              -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Cross-compiling ${source} for ${target}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  # -pie keeps the image position independent with relative relocations
  # only; the header is the one symbol the dynamic symbol table exports.
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ZX_ARM_CXX} ${ZX_ARM_CPU} ${ZX_ARM_DEFAULT_STATE}
            -nostdlib -pie -Wl,--no-dynamic-linker
            -Wl,--export-dynamic-symbol=zandelorix_module
            -Wl,--hash-style=sysv -Wl,--no-undefined -Wl,--gc-sections
            -Wl,--build-id=none
            -Wl,-T,${CMAKE_SOURCE_DIR}/platform/image-arm.ld
            -o ${output} ${objects} -lgcc
    DEPENDS ${objects} ${CMAKE_SOURCE_DIR}/platform/image-arm.ld
    COMMENT "Linking ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# kill_data must leave by a tail jump, see above.
zx_arm_image(zandelorix_arm ${ZANDELORIX_ARM_IMAGE} -marm)
set(ZX_ARM_IMAGE_TARGET zandelorix_arm)

zx_test(arm_image_layout LABEL arm
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_arm_image.sh
          ${ZANDELORIX_ARM_IMAGE} ${ZX_ARM_READELF} ${ZX_ARM_NM})
