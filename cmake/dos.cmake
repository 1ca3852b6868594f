# What the two DOS programs' builds (dos16.cmake, dos32.cmake) share: the
# tool chain's probe, the freestanding compile options of a width, and the
# link of a flat .COM.
#
# tallop_dos_toolchain(<bits> <result>)
#   <result> is TRUE when g++ compiles freestanding -m<bits> code for a 386
#   and GNU ld and objcopy are there (TALLOP_DOS_LD, TALLOP_DOS_OBJCOPY).
#   A failed probe is made again at the next configure, so a build folder
#   made before the tool chain was installed (play.sh's set-up installs none
#   of it) gets the DOS programs once it is.
#
# tallop_dos_flags(<bits> <out>)
#   The compile options of freestanding -m<bits> code (-Werror with
#   TALLOP_WERROR).
#
# tallop_dos_com(<name> SCRIPT <linker script> [LIBGCC <archive>]
#                [LINK_OPTIONS <ld option>...] OBJECTS <object library>...)
#   Links ${CMAKE_BINARY_DIR}/<name>.COM (target <name>_com, map file
#   <name>_com.map) from the object libraries with the script, and notes
#   <name> for the tests' build_paths.h (<name>_COM_PATH, <name>_MAP_PATH).

include(CheckCXXSourceCompiles)

function(tallop_dos_toolchain bits result)
  set(works TALLOP${bits}_DOS_COMPILER_WORKS)
  if(NOT ${works})
    unset(${works} CACHE)
  endif()
  set(CMAKE_REQUIRED_FLAGS "-m${bits} -march=i386 -ffreestanding")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles(
    "#include <cstdint>\n#include <cstddef>\nuint32_t f(uint32_t a, uint16_t b) { return a / b; }"
    ${works})
  find_program(TALLOP_DOS_LD NAMES ld.bfd ld)
  find_program(TALLOP_DOS_OBJCOPY NAMES objcopy)
  if(${works} AND TALLOP_DOS_LD AND TALLOP_DOS_OBJCOPY)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(tallop_dos_flags bits out)
  set(flags
    -m${bits} -march=i386 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic -fno-pie
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2 -Os
    -Wall -Wextra)
  if(TALLOP_WERROR)
    list(APPEND flags -Werror)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(tallop_dos_com name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SCRIPT;LIBGCC" "LINK_OPTIONS;OBJECTS")
  set(com ${CMAKE_BINARY_DIR}/${name}.COM)
  set(elf ${CMAKE_BINARY_DIR}/${name}_com.elf)
  set(objects)
  foreach(lib ${arg_OBJECTS})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_custom_command(OUTPUT ${com}
    COMMAND ${TALLOP_DOS_LD} -m elf_i386 -T ${arg_SCRIPT} --gc-sections --no-warn-rwx-segments
      ${arg_LINK_OPTIONS} -Map=${CMAKE_BINARY_DIR}/${name}_com.map -o ${elf} ${objects}
      ${arg_LIBGCC}
    COMMAND ${TALLOP_DOS_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${arg_OBJECTS} ${objects} ${arg_SCRIPT}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.COM")
  add_custom_target(${name}_com ALL DEPENDS ${com})
  set_property(GLOBAL APPEND PROPERTY TALLOP_DOS_PROGRAMS ${name})
endfunction()

# tallop_dos_tests(<target> <prefix> [PROPERTIES <property>...])
#   Discovers a DOSBox suite's tests. Each DOSBox run has its own folder,
#   configuration, HOME, capture and recording (tests/dos/dosbox_run.cpp),
#   and what a test judges, the recorded sound too, is in DOSBox's emulated
#   time, the same however busy the host is: the runs go side by side.
function(tallop_dos_tests target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PROPERTIES")
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 60
    PROPERTIES ${arg_PROPERTIES})
endfunction()
