# TALLOP16.COM: the real-mode DOS program, from the same module sources as
# the host programs with the DOS platform (src/platform/dos16) under them.
# g++ -m16 emits 386 code that runs in real mode; GNU ld links it with
# src/platform/dos16/tallop16.ld into a flat .COM. Built when the compiler
# can target -m16 (Debian: g++-multilib); skipped with a message otherwise.
# The DOSBox tests (tests/dos) are built with it and skip themselves when
# dosbox is not installed.

tallop_dos_toolchain(16 TALLOP16_TOOLCHAIN)
if(NOT TALLOP16_TOOLCHAIN)
  message(STATUS "TALLOP16.COM not built: needs g++ -m16 (g++-multilib), ld and objcopy")
  return()
endif()
# The options replace what the directory gives every target (sanitizers
# included): none of it applies to a freestanding real-mode build.
tallop_dos_flags(16 TALLOP16_DOS_FLAGS)

# The DOS platform: startup, entry stubs, DOS and BIOS services, and the code
# the DOS platforms share (src/platform/dos), which only the platform sees.
set(TALLOP16_DOS_PLATFORM dos/command_line.cpp dos/console.cpp dos/file_position.cpp dos/heap.cpp
  dos/runtime.cpp dos16/platform_dos.cpp dos16/startup.cpp)
list(TRANSFORM TALLOP16_DOS_PLATFORM PREPEND ${CMAKE_SOURCE_DIR}/src/platform/)
add_library(tallop16_dos_platform OBJECT ${TALLOP16_DOS_PLATFORM})
set_property(TARGET tallop16_dos_platform PROPERTY COMPILE_OPTIONS ${TALLOP16_DOS_FLAGS})
target_compile_definitions(tallop16_dos_platform PUBLIC TALLOP_BITS=16)
target_include_directories(tallop16_dos_platform PUBLIC
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/platform ${CMAKE_SOURCE_DIR}/src/platform/dos16)
target_include_directories(tallop16_dos_platform PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/dos)
# The startup's assembly includes the processor check both startups share.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/dos16/startup.cpp PROPERTIES
  COMPILE_OPTIONS "-Wa,-I${CMAKE_SOURCE_DIR}/src/platform/dos"
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/dos/cpu_386.inc)

# A real-mode object library of other sources (the test programs) over it.
function(tallop16_dos_objects name)
  add_library(${name} OBJECT ${ARGN})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${TALLOP16_DOS_FLAGS})
  target_link_libraries(${name} PUBLIC tallop16_dos_platform)
endfunction()

# A .COM linked from object libraries, as target ${name}_com.
set(TALLOP16_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/dos16/tallop16.ld)
function(tallop16_dos_com name)
  tallop_dos_com(${name} SCRIPT ${TALLOP16_SCRIPT} OBJECTS ${ARGN})
endfunction()

tallop_module_library(tallop16_dos_modules BITS 16 PLATFORM tallop16_dos_platform OBJECT
  ONLY_OPTIONS ${TALLOP16_DOS_FLAGS})
tallop16_dos_com(TALLOP16 tallop16_dos_platform tallop16_dos_modules)

# The DOSBox tests: a program that prints the machine state TALLOP16 must
# give back, and the test binary that runs them in DOSBox.
tallop16_dos_objects(tallop16_dos_sysstate ${CMAKE_SOURCE_DIR}/tests/dos/sysstate.cpp)
tallop16_dos_com(SYSSTATE tallop16_dos_platform tallop16_dos_sysstate)
# And one that runs the platform's services on their own.
tallop16_dos_objects(tallop16_dos_plattest ${CMAKE_SOURCE_DIR}/tests/dos/plattest.cpp)
tallop16_dos_com(PLATTEST tallop16_dos_platform tallop16_dos_plattest)
# And one that types a key ahead of a program.
tallop16_dos_objects(tallop16_dos_typekey ${CMAKE_SOURCE_DIR}/tests/dos/typekey.cpp
  ${CMAKE_SOURCE_DIR}/src/text/text.cpp)
tallop16_dos_com(TYPEKEY tallop16_dos_platform tallop16_dos_typekey)
# And one that prints the GDTR, which a protected-mode program must give back.
tallop16_dos_objects(tallop16_dos_gdtr ${CMAKE_SOURCE_DIR}/tests/dos/gdtr.cpp)
tallop16_dos_com(GDTR tallop16_dos_platform tallop16_dos_gdtr)
# And the resident helpers of the robustness tests: one that types Esc after
# a given time, one that holds conventional memory.
tallop16_dos_objects(tallop16_dos_escafter ${CMAKE_SOURCE_DIR}/tests/dos/escafter.cpp
  ${CMAKE_SOURCE_DIR}/src/text/text.cpp)
tallop16_dos_com(ESCAFTER tallop16_dos_platform tallop16_dos_escafter)
tallop16_dos_objects(tallop16_dos_holdmem ${CMAKE_SOURCE_DIR}/tests/dos/holdmem.cpp
  ${CMAKE_SOURCE_DIR}/src/text/text.cpp)
tallop16_dos_com(HOLDMEM tallop16_dos_platform tallop16_dos_holdmem)
# And one that counts the interrupts on the master's lines, for the tests of
# the card device's other devices on them.
tallop16_dos_objects(tallop16_dos_irqwatch ${CMAKE_SOURCE_DIR}/tests/dos/irqwatch.cpp)
tallop16_dos_com(IRQWATCH tallop16_dos_platform tallop16_dos_irqwatch)

if(NOT TARGET tallop_testsupport16)
  return()
endif()
# The suites over the DOS programs (tests/dos/dos_batch.h): the program under
# test is the tests' parameter; the helpers are real-mode programs that serve
# any of them. dos32.cmake adds TALLOP32 to each.
set(TALLOP_DOS_SUITES test_dos_programs test_dos_robustness test_dos_card)
set(TALLOP_DOS_SUITE_SOURCES_test_dos_programs ${CMAKE_SOURCE_DIR}/tests/dos/test_dos_programs.cpp)
set(TALLOP_DOS_SUITE_SOURCES_test_dos_robustness ${CMAKE_SOURCE_DIR}/tests/dos/test_dos_robustness.cpp
  ${CMAKE_SOURCE_DIR}/tests/dos/slow_rates.cpp)
set(TALLOP_DOS_SUITE_SOURCES_test_dos_card ${CMAKE_SOURCE_DIR}/tests/dos/test_dos_card.cpp)
foreach(suite ${TALLOP_DOS_SUITES})
  add_executable(${suite} ${TALLOP_DOS_SUITE_SOURCES_${suite}}
    ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_run.cpp ${CMAKE_SOURCE_DIR}/tests/dos/sound_check.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/capture.cpp ${CMAKE_SOURCE_DIR}/tests/dos/held_notes.cpp)
  target_link_libraries(${suite} PRIVATE tallop_testsupport16 GTest::gtest_main)
  add_dependencies(${suite} TALLOP16_com SYSSTATE_com ESCAFTER_com HOLDMEM_com TYPEKEY_com PLATTEST_com
    IRQWATCH_com tallop16)
endforeach()
# The robustness suite runs the command-line fuzz case's kept inputs
# (fuzz/input/, cmake/fuzz.cmake).
target_link_libraries(test_dos_robustness PRIVATE tallop_fuzz_input)
tallop_dos_tests(test_dos_programs "dos:" PROPERTIES ${TALLOP_TEST_PROPERTIES})
tallop_dos_tests(test_dos_robustness "dos:" PROPERTIES ${TALLOP_TEST_PROPERTIES})
tallop_dos_tests(test_dos_card "dos:" PROPERTIES TIMEOUT 600)
