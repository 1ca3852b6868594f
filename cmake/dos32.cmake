# TALLOP32 on DOS: 32-bit protected-mode programs, DPMI 0.9 clients that
# bring their own DPMI host for a DOS without one (src/platform/dpmi32, the
# host in its room of its own, dpmihost/).
# g++ -m32 compiles the freestanding C++ and, through the preprocessor, the
# startup's and the host's assembly; GNU ld links it all with
# src/platform/dpmi32/tallop32.ld into one flat .COM. Built when the compiler
# can target -m32 freestanding; skipped with a message otherwise. The DOSBox
# tests (tests/dos) skip themselves when dosbox is not installed.
#
# What a program on this startup takes from here:
#
#   tallop32_dos_startup
#       Object library: the real-mode startup (dpmi32_start.S) and the
#       decision table (start_table.cpp). The program links
#       memset/memcpy/memmove/memcmp itself, which the compiler may call
#       (src/platform/dos/runtime.cpp). Its include folder is public: the
#       program includes "dpmi32_start.h" and defines
#       extern "C" [[noreturn]] void dpmi32_main(), which the startup calls in
#       32-bit protected mode.
#   tallop32_dpmi_host
#       Object library: the built-in DPMI host (dpmihost/: its assembly
#       host_switch.S, host.cpp, host_int31.cpp), which the startup enters
#       when DOS has none; tallop32_dos_com links it right after the
#       startup. Its folder is its own: others reach only its door
#       (TALLOP32_HOST_DOOR: "dpmihost/x86.h", "dpmihost/host_layout.h");
#       dpmi.h, DPMI's interface, stays in the startup's folder, where the
#       client includes it too.
#   TALLOP32_DOS_FLAGS
#       The compile options of 32-bit code for it (-Werror with TALLOP_WERROR).
#   tallop32_dos_objects(<name> <source>...)
#       An object library of other sources with those options, over the
#       startup's include folder and the host's door.
#   tallop32_dos_com(<name> <object library>... [HOST <host library>])
#       Links ${CMAKE_BINARY_DIR}/<name>.COM (target <name>_com, map file
#       <name>_com.map) from the object libraries, tallop32_dos_startup among
#       them (the host, tallop32_dpmi_host unless HOST names another, goes in
#       behind it), and the 32-bit libgcc. The script
#       asserts that the image ends below 64 KiB and is at most 48 KiB on
#       disk.
#
# TALLOP32.COM itself is the startup, the built-in host, the DPMI client
# platform (tallop32_dos_platform: the services of platform.h, the interrupt
# entry stubs, the program's protected-mode entry, and the code the DOS
# platforms share) and the modules over it.

tallop_dos_toolchain(32 TALLOP32_TOOLCHAIN)
if(NOT TALLOP32_TOOLCHAIN)
  message(STATUS "TALLOP32 DOS programs not built: need g++ -m32 (g++-multilib), ld and objcopy")
  return()
endif()
tallop_dos_flags(32 TALLOP32_DOS_FLAGS)

# The assembly goes through the C++ compiler's driver (the project has no C).
set(CMAKE_ASM_COMPILER ${CMAKE_CXX_COMPILER})
enable_language(ASM)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
  OUTPUT_VARIABLE TALLOP32_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# The options replace what the directory gives every target (sanitizers
# included): none of it applies to a freestanding DOS build.
set(TALLOP32_DOS_OPTIONS
  "$<$<COMPILE_LANGUAGE:CXX>:${TALLOP32_DOS_FLAGS}>" "$<$<COMPILE_LANGUAGE:ASM>:-m32>")

set(TALLOP32_DIR ${CMAKE_SOURCE_DIR}/src/platform/dpmi32)
set(TALLOP32_HOST_DIR ${CMAKE_SOURCE_DIR}/dpmihost)
# The host's door: a folder that holds its public headers alone, reached by
# their room ("dpmihost/x86.h"), so that its private ones stay inside.
set(TALLOP32_HOST_DOOR ${CMAKE_BINARY_DIR}/dpmihost_include)
file(MAKE_DIRECTORY ${TALLOP32_HOST_DOOR}/dpmihost)
foreach(header x86.h host_layout.h)
  file(CREATE_LINK ${TALLOP32_HOST_DIR}/${header} ${TALLOP32_HOST_DOOR}/dpmihost/${header} SYMBOLIC)
endforeach()
add_library(tallop32_dos_startup OBJECT
  ${TALLOP32_DIR}/dpmi32_start.S
  ${TALLOP32_DIR}/start_table.cpp)
set_property(TARGET tallop32_dos_startup PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
target_include_directories(tallop32_dos_startup PUBLIC ${TALLOP32_DIR})
# The processor check both startups share (cpu_386.inc).
target_include_directories(tallop32_dos_startup PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/dos)

# The host includes DPMI's interface and the startup's refusals from the
# startup's folder (dpmi.h, start_decision.h); the PC's ports are hw/pc.h's.
add_library(tallop32_dpmi_host OBJECT
  ${TALLOP32_HOST_DIR}/host_switch.S
  ${TALLOP32_HOST_DIR}/host.cpp
  ${TALLOP32_HOST_DIR}/host_int31.cpp)
set_property(TARGET tallop32_dpmi_host PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
target_include_directories(tallop32_dpmi_host PRIVATE ${TALLOP32_HOST_DIR} ${TALLOP32_DIR})

# The same host as another host behaves (TALLOP32_HOST_AS_FOREIGN): it
# gives exceptions to the client's handlers (0202h/0203h) and puts back
# nothing the client changed; only test programs link it (tallop32_dos_com's
# HOST).
add_library(tallop32_dpmi_host_foreign OBJECT
  ${TALLOP32_HOST_DIR}/host_switch.S
  ${TALLOP32_HOST_DIR}/host.cpp
  ${TALLOP32_HOST_DIR}/host_int31.cpp)
set_property(TARGET tallop32_dpmi_host_foreign PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
target_compile_definitions(tallop32_dpmi_host_foreign PRIVATE TALLOP32_HOST_AS_FOREIGN)
target_include_directories(tallop32_dpmi_host_foreign PRIVATE ${TALLOP32_HOST_DIR} ${TALLOP32_DIR})

function(tallop32_dos_objects name)
  add_library(${name} OBJECT ${ARGN})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
  target_include_directories(${name} PRIVATE ${TALLOP32_DIR} ${TALLOP32_HOST_DOOR})
endfunction()

set(TALLOP32_SCRIPT ${TALLOP32_DIR}/tallop32.ld)
function(tallop32_dos_com name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HOST" "")
  if(NOT arg_HOST)
    set(arg_HOST tallop32_dpmi_host)
  endif()
  # The startup calls the built-in host: it goes in next to it.
  set(objects ${arg_UNPARSED_ARGUMENTS})
  list(FIND objects tallop32_dos_startup startup)
  if(startup GREATER_EQUAL 0)
    math(EXPR after "${startup} + 1")
    list(INSERT objects ${after} ${arg_HOST})
  endif()
  tallop_dos_com(${name} SCRIPT ${TALLOP32_SCRIPT} LIBGCC ${TALLOP32_LIBGCC} OBJECTS ${objects})
endfunction()

# The DPMI client platform, and the program. tallop32_dos_platform(<name>
# <folder> [ENTRY <source>]): the platform's object library, its key check
# the key_check.h of <folder> (TALLOP32's own, or a test program's in its
# place), its protected-mode entry, which calls tallop_main, main.cpp or
# ENTRY's source in its place. The sources keep their order either way.
set(TALLOP32_PLATFORM_SOURCES
  ${TALLOP32_DIR}/platform_dpmi.cpp
  ${TALLOP32_DIR}/isr_entry.cpp)
set(TALLOP32_PLATFORM_DOS_SOURCES
  ${CMAKE_SOURCE_DIR}/src/platform/dos/command_line.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/console.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/heap.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/file_position.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/runtime.cpp)
function(tallop32_dos_platform name key_check)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ENTRY" "")
  set(entry ${TALLOP32_DIR}/main.cpp)
  if(arg_ENTRY)
    set(entry ${arg_ENTRY})
  endif()
  add_library(${name} OBJECT ${TALLOP32_PLATFORM_SOURCES} ${entry} ${TALLOP32_PLATFORM_DOS_SOURCES})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
  target_compile_definitions(${name} PUBLIC TALLOP_BITS=32)
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/platform ${TALLOP32_DIR})
  # The key check, and the processor's facts as the host names them (the
  # host's door: "dpmihost/x86.h"), for the end after an exception.
  target_include_directories(${name} PRIVATE ${key_check} ${CMAKE_SOURCE_DIR}/src/platform/dos
    ${TALLOP32_HOST_DOOR})
endfunction()
tallop32_dos_platform(tallop32_dos_platform ${TALLOP32_DIR}/key_check)
tallop_module_library(tallop32_dos_modules BITS 32 PLATFORM tallop32_dos_platform OBJECT STREAM_HANDLERS
  ONLY_OPTIONS ${TALLOP32_DOS_FLAGS})
tallop32_dos_com(TALLOP32 tallop32_dos_startup tallop32_dos_platform tallop32_dos_modules)

# The DOSBox test: a client that checks each DPMI service, run on the
# built-in host in DOSBox's memory settings, with SYSSTATE.COM (from
# dos16.cmake) to compare the machine before and after.
tallop32_dos_objects(tallop32_dos_dpmitest ${CMAKE_SOURCE_DIR}/tests/dos/dpmitest.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/runtime.cpp)
tallop32_dos_com(DPMITEST tallop32_dos_startup tallop32_dos_dpmitest)
# ... and the same client on the built-in host as another host behaves.
tallop32_dos_com(DPMIFH tallop32_dos_startup tallop32_dos_dpmitest
  HOST tallop32_dpmi_host_foreign)

if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dpmi_dosbox ${CMAKE_SOURCE_DIR}/tests/dos/test_dpmi_dosbox.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp)
  target_link_libraries(test_dpmi_dosbox PRIVATE tallop_testsupport32 GTest::gtest_main)
  target_compile_definitions(test_dpmi_dosbox PRIVATE
    DPMITEST_COM_PATH="${CMAKE_BINARY_DIR}/DPMITEST.COM"
    DPMIFH_COM_PATH="${CMAKE_BINARY_DIR}/DPMIFH.COM"
    SYSSTATE_COM_PATH="${CMAKE_BINARY_DIR}/SYSSTATE.COM"
    GDTR_COM_PATH="${CMAKE_BINARY_DIR}/GDTR.COM")
  add_dependencies(test_dpmi_dosbox DPMITEST_com DPMIFH_com SYSSTATE_com GDTR_com)
  tallop_dos_tests(test_dpmi_dosbox "dos32:" PROPERTIES ${TALLOP_TEST_PROPERTIES})
endif()

# TALLOP32's own DOSBox tests, of its memory: the program in each memory
# setting, and T32MEM.COM, TALLOP32 with a memory sampler (tests/dos/t32mem/)
# in its key check and in its entry, in place of the platform's, for the
# memory a large file takes. The modules are TALLOP32's own objects: the key
# check's folder is the platform's private include folder, so they compile
# the same over either platform.
tallop32_dos_platform(tallop32_dos_platform_t32mem ${CMAKE_SOURCE_DIR}/tests/dos/t32mem
  ENTRY ${CMAKE_SOURCE_DIR}/tests/dos/t32mem/main.cpp)
tallop32_dos_com(T32MEM tallop32_dos_startup tallop32_dos_platform_t32mem tallop32_dos_modules)

# The suites over the DOS programs (dos16.cmake) run under TALLOP32 too.
foreach(suite ${TALLOP_DOS_SUITES})
  if(TARGET ${suite})
    target_compile_definitions(${suite} PRIVATE
      TALLOP32_COM_PATH="${CMAKE_BINARY_DIR}/TALLOP32.COM"
      TALLOP32_MAP_PATH="${CMAKE_BINARY_DIR}/TALLOP32_com.map"
      TALLOP32_HOST_PATH="$<TARGET_FILE:tallop32>")
    add_dependencies(${suite} TALLOP32_com tallop32)
  endif()
endforeach()

if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dos32_memory ${CMAKE_SOURCE_DIR}/tests/dos/test_dos32_memory.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp ${CMAKE_SOURCE_DIR}/tests/dos/sound_check.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/held_notes.cpp)
  target_link_libraries(test_dos32_memory PRIVATE tallop_testsupport32 GTest::gtest_main)
  target_compile_definitions(test_dos32_memory PRIVATE
    TALLOP32_COM_PATH="${CMAKE_BINARY_DIR}/TALLOP32.COM"
    TALLOP32_MAP_PATH="${CMAKE_BINARY_DIR}/TALLOP32_com.map"
    T32MEM_COM_PATH="${CMAKE_BINARY_DIR}/T32MEM.COM"
    T32MEM_MAP_PATH="${CMAKE_BINARY_DIR}/T32MEM_com.map"
    TALLOP32_HOST_PATH="$<TARGET_FILE:tallop32>"
    SYSSTATE_COM_PATH="${CMAKE_BINARY_DIR}/SYSSTATE.COM"
    SYSSTATE_MAP_PATH="${CMAKE_BINARY_DIR}/SYSSTATE_com.map")
  add_dependencies(test_dos32_memory TALLOP32_com T32MEM_com SYSSTATE_com tallop32)
  tallop_dos_tests(test_dos32_memory "dos32:" PROPERTIES TIMEOUT 300)
endif()

# T32FH.COM: TALLOP32 on the built-in host as another host behaves
# (tallop32_dpmi_host_foreign), with faults where T32FAULT asks for them, for
# the tests that end it by an exception (tests/dos/t32fh/): its own key check
# in place of the platform's (GP, in the main code), and its own stream
# handlers in place of the chip drivers' (IRQ, in the tick interrupt).
tallop32_dos_platform(tallop32_dos_platform_t32fh ${CMAKE_SOURCE_DIR}/tests/dos/t32fh)
tallop_module_library(tallop32_dos_modules_t32fh BITS 32 PLATFORM tallop32_dos_platform_t32fh OBJECT
  ONLY_OPTIONS ${TALLOP32_DOS_FLAGS})
tallop32_dos_objects(tallop32_dos_t32fh_handlers
  ${CMAKE_SOURCE_DIR}/tests/dos/t32fh/stream_handlers.cpp)
target_link_libraries(tallop32_dos_t32fh_handlers PUBLIC tallop32_dos_modules_t32fh)
tallop32_dos_com(T32FH tallop32_dos_startup tallop32_dos_platform_t32fh tallop32_dos_modules_t32fh
  tallop32_dos_t32fh_handlers HOST tallop32_dpmi_host_foreign)
if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dos32_foreign ${CMAKE_SOURCE_DIR}/tests/dos/test_dos32_foreign.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp ${CMAKE_SOURCE_DIR}/tests/dos/sound_check.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/held_notes.cpp ${CMAKE_SOURCE_DIR}/tests/dos/slow_rates.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/capture.cpp)
  target_link_libraries(test_dos32_foreign PRIVATE tallop_testsupport32 GTest::gtest_main)
  target_compile_definitions(test_dos32_foreign PRIVATE
    T32FH_COM_PATH="${CMAKE_BINARY_DIR}/T32FH.COM"
    T32FH_MAP_PATH="${CMAKE_BINARY_DIR}/T32FH_com.map"
    TALLOP32_COM_PATH="${CMAKE_BINARY_DIR}/TALLOP32.COM"
    TALLOP32_MAP_PATH="${CMAKE_BINARY_DIR}/TALLOP32_com.map"
    TALLOP32_HOST_PATH="$<TARGET_FILE:tallop32>"
    TALLOP16_COM_PATH="${CMAKE_BINARY_DIR}/TALLOP16.COM"
    TALLOP16_MAP_PATH="${CMAKE_BINARY_DIR}/TALLOP16_com.map"
    TALLOP16_HOST_PATH="$<TARGET_FILE:tallop16>"
    SYSSTATE_COM_PATH="${CMAKE_BINARY_DIR}/SYSSTATE.COM"
    SYSSTATE_MAP_PATH="${CMAKE_BINARY_DIR}/SYSSTATE_com.map"
    GDTR_COM_PATH="${CMAKE_BINARY_DIR}/GDTR.COM"
    TYPEKEY_COM_PATH="${CMAKE_BINARY_DIR}/TYPEKEY.COM"
    ESCAFTER_COM_PATH="${CMAKE_BINARY_DIR}/ESCAFTER.COM"
    HOLDMEM_COM_PATH="${CMAKE_BINARY_DIR}/HOLDMEM.COM")
  add_dependencies(test_dos32_foreign T32FH_com TALLOP32_com TALLOP16_com SYSSTATE_com GDTR_com
    TYPEKEY_com ESCAFTER_com tallop32 tallop16)
  tallop_dos_tests(test_dos32_foreign "dos32:" PROPERTIES TIMEOUT 300)
endif()
