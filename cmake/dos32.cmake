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
#   tallop32_dpmi_host(<name> <role folder>), tallop32_dpmi_host
#       Object library: the built-in DPMI host (dpmihost/: its assembly
#       host_switch.S, host.cpp, host_int31.cpp), which the startup enters
#       when DOS has none, in the role whose host_role.h the folder holds:
#       dpmihost/as_own/ (tallop32_dpmi_host, TALLOP32's) or
#       dpmihost/as_foreign/. A program lists it right after the startup.
#       Its folder is its own: others reach only its door
#       (TALLOP32_HOST_DOOR: "dpmihost/x86.h", "dpmihost/host_layout.h");
#       dpmi.h, DPMI's interface, stays in the startup's folder, where the
#       client includes it too.
#   TALLOP32_DOS_FLAGS
#       The compile options of 32-bit code for it (-Werror with TALLOP_WERROR).
#   tallop32_dos_objects(<name> <source>...)
#       An object library of other sources with those options, over the
#       startup's include folder and the host's door.
#   tallop32_dos_com(<name> <object library>...)
#       Links ${CMAKE_BINARY_DIR}/<name>.COM (target <name>_com, map file
#       <name>_com.map) from the object libraries in their order,
#       tallop32_dos_startup and a host among them, and the 32-bit libgcc.
#       The script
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
function(tallop32_dpmi_host name role)
  add_library(${name} OBJECT
    ${TALLOP32_HOST_DIR}/host_switch.S
    ${TALLOP32_HOST_DIR}/host.cpp
    ${TALLOP32_HOST_DIR}/host_int31.cpp)
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
  target_include_directories(${name} PRIVATE ${role} ${TALLOP32_HOST_DIR} ${TALLOP32_DIR})
endfunction()
tallop32_dpmi_host(tallop32_dpmi_host ${TALLOP32_HOST_DIR}/as_own)
# The same host as another host behaves: it gives exceptions to the client's
# handlers (0202h/0203h) and puts back nothing the client changed; only test
# programs link it.
tallop32_dpmi_host(tallop32_dpmi_host_foreign ${TALLOP32_HOST_DIR}/as_foreign)

function(tallop32_dos_objects name)
  add_library(${name} OBJECT ${ARGN})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
  target_include_directories(${name} PRIVATE ${TALLOP32_DIR} ${TALLOP32_HOST_DOOR})
endfunction()

set(TALLOP32_SCRIPT ${TALLOP32_DIR}/tallop32.ld)
function(tallop32_dos_com name)
  tallop_dos_com(${name} SCRIPT ${TALLOP32_SCRIPT} LIBGCC ${TALLOP32_LIBGCC} OBJECTS ${ARGN})
endfunction()

# The DPMI client platform, and the program. tallop32_dos_platform(<name>
# [KEY_CHECK <folder>] [AROUND_MAIN <folder>]): the platform's object
# library, its key check the key_check.h of KEY_CHECK's folder, what its
# protected-mode entry (main.cpp) does around tallop_main the around_main.h
# of AROUND_MAIN's; TALLOP32's own (key_check/, around_main/) unless given,
# a test program's in their place.
set(TALLOP32_PLATFORM_SOURCES
  ${TALLOP32_DIR}/platform_dpmi.cpp
  ${TALLOP32_DIR}/isr_entry.cpp
  ${TALLOP32_DIR}/main.cpp)
set(TALLOP32_PLATFORM_DOS_SOURCES
  ${CMAKE_SOURCE_DIR}/src/platform/dos/command_line.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/console.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/heap.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/file_position.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/runtime.cpp)
function(tallop32_dos_platform name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KEY_CHECK;AROUND_MAIN" "")
  if(NOT arg_KEY_CHECK)
    set(arg_KEY_CHECK ${TALLOP32_DIR}/key_check)
  endif()
  if(NOT arg_AROUND_MAIN)
    set(arg_AROUND_MAIN ${TALLOP32_DIR}/around_main)
  endif()
  add_library(${name} OBJECT ${TALLOP32_PLATFORM_SOURCES} ${TALLOP32_PLATFORM_DOS_SOURCES})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_OPTIONS})
  target_compile_definitions(${name} PUBLIC TALLOP_BITS=32)
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/platform ${TALLOP32_DIR})
  # The key check, what runs around tallop_main, and the processor's facts
  # as the host names them (the host's door: "dpmihost/x86.h"), for the end
  # after an exception.
  target_include_directories(${name} PRIVATE ${arg_KEY_CHECK} ${arg_AROUND_MAIN}
    ${CMAKE_SOURCE_DIR}/src/platform/dos ${TALLOP32_HOST_DOOR})
endfunction()
tallop32_dos_platform(tallop32_dos_platform)
tallop_module_library(tallop32_dos_modules BITS 32 PLATFORM tallop32_dos_platform OBJECT
  ONLY_OPTIONS ${TALLOP32_DOS_FLAGS})
tallop32_dos_com(TALLOP32 tallop32_dos_startup tallop32_dpmi_host tallop32_dos_platform
  tallop32_dos_modules)

# The DOSBox test: a client that checks each DPMI service, run on the
# built-in host in DOSBox's memory settings, with SYSSTATE.COM (from
# dos16.cmake) to compare the machine before and after.
tallop32_dos_objects(tallop32_dos_dpmitest ${CMAKE_SOURCE_DIR}/tests/dos/dpmitest.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/runtime.cpp)
tallop32_dos_com(DPMITEST tallop32_dos_startup tallop32_dpmi_host tallop32_dos_dpmitest)
# ... and the same client on the built-in host as another host behaves.
tallop32_dos_com(DPMIFH tallop32_dos_startup tallop32_dpmi_host_foreign tallop32_dos_dpmitest)

if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dpmi_dosbox ${CMAKE_SOURCE_DIR}/tests/dos/test_dpmi_dosbox.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp)
  target_link_libraries(test_dpmi_dosbox PRIVATE tallop_testsupport32 GTest::gtest_main)
  add_dependencies(test_dpmi_dosbox DPMITEST_com DPMIFH_com SYSSTATE_com GDTR_com)
  tallop_dos_tests(test_dpmi_dosbox "dos32:" PROPERTIES ${TALLOP_TEST_PROPERTIES})
endif()

# TALLOP32's own DOSBox tests, of its memory: the program in each memory
# setting, and T32MEM.COM, TALLOP32 with a memory sampler (tests/dos/t32mem/)
# in its key check and around tallop_main, in place of the platform's, for
# the memory a large file takes. The modules are TALLOP32's own objects: the
# sampler's folder is the platform's private include folder, so they compile
# the same over either platform.
set(T32MEM_DIR ${CMAKE_SOURCE_DIR}/tests/dos/t32mem)
tallop32_dos_platform(tallop32_dos_platform_t32mem KEY_CHECK ${T32MEM_DIR} AROUND_MAIN ${T32MEM_DIR})
target_sources(tallop32_dos_platform_t32mem PRIVATE ${T32MEM_DIR}/memprobe.cpp)
tallop32_dos_com(T32MEM tallop32_dos_startup tallop32_dpmi_host tallop32_dos_platform_t32mem
  tallop32_dos_modules)

# The suites over the DOS programs (dos16.cmake) run under TALLOP32 too.
foreach(suite ${TALLOP_DOS_SUITES})
  if(TARGET ${suite})
    add_dependencies(${suite} TALLOP32_com tallop32)
  endif()
endforeach()

if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dos32_memory ${CMAKE_SOURCE_DIR}/tests/dos/test_dos32_memory.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp ${CMAKE_SOURCE_DIR}/tests/dos/sound_check.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/held_notes.cpp)
  target_link_libraries(test_dos32_memory PRIVATE tallop_testsupport32 GTest::gtest_main)
  add_dependencies(test_dos32_memory TALLOP32_com T32MEM_com SYSSTATE_com tallop32)
  tallop_dos_tests(test_dos32_memory "dos32:" PROPERTIES TIMEOUT 300)
endif()

# T32FH.COM: TALLOP32 on the built-in host as another host behaves
# (tallop32_dpmi_host_foreign), with faults where T32FAULT asks for them, for
# the tests that end it by an exception (tests/dos/t32fh/): its own key check
# in place of the platform's (GP, in the main code), and its own stream
# handlers in place of the chip drivers' (IRQ, in the tick interrupt), from
# the folder's key_check.h and handler_set.h.
set(T32FH_DIR ${CMAKE_SOURCE_DIR}/tests/dos/t32fh)
tallop32_dos_platform(tallop32_dos_platform_t32fh KEY_CHECK ${T32FH_DIR})
tallop_module_library(tallop32_dos_modules_t32fh BITS 32 PLATFORM tallop32_dos_platform_t32fh OBJECT
  HANDLERS ${T32FH_DIR} ONLY_OPTIONS ${TALLOP32_DOS_FLAGS})
tallop32_dos_objects(tallop32_dos_t32fh_handlers ${T32FH_DIR}/stream_handlers.cpp)
target_link_libraries(tallop32_dos_t32fh_handlers PUBLIC tallop32_dos_modules_t32fh)
tallop32_dos_com(T32FH tallop32_dos_startup tallop32_dpmi_host_foreign tallop32_dos_platform_t32fh
  tallop32_dos_modules_t32fh tallop32_dos_t32fh_handlers)
if(TARGET SYSSTATE_com AND TARGET tallop_testsupport32)
  add_executable(test_dos32_foreign ${CMAKE_SOURCE_DIR}/tests/dos/test_dos32_foreign.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp ${CMAKE_SOURCE_DIR}/tests/dos/sound_check.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/held_notes.cpp ${CMAKE_SOURCE_DIR}/tests/dos/slow_rates.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/capture.cpp)
  target_link_libraries(test_dos32_foreign PRIVATE tallop_testsupport32 GTest::gtest_main)
  add_dependencies(test_dos32_foreign T32FH_com TALLOP32_com TALLOP16_com SYSSTATE_com GDTR_com
    TYPEKEY_com ESCAFTER_com tallop32 tallop16)
  tallop_dos_tests(test_dos32_foreign "dos32:" PROPERTIES TIMEOUT 300)
endif()
