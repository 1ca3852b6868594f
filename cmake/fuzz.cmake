# Fuzzers: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# each for both flavours, from the same module sources as the host programs.
# Only with clang and -DTALLOP_FUZZ=ON, in a build directory of their own:
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTALLOP_FUZZ=ON
#   ninja -C build-fuzz fuzzers
#
# fuzz/README.md says how to run them. In every build, whatever the
# compiler, the regression tests (tests/test_fuzz_regressions.cpp) replay the
# inputs kept in fuzz/regressions/ through the same cases.

# What an input of the command-line case stands for (fuzz/input/), which the
# DOSBox tests that run the kept inputs on DOS decode too
# (cmake/dos16.cmake): the one part of the fuzz cases others link, through
# its folder alone. tallop_fuzz_input(<name> [COMPILE_OPTIONS <flag>...]).
function(tallop_fuzz_input name)
  cmake_parse_arguments(arg "" "" "COMPILE_OPTIONS" ${ARGN})
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/fuzz/input/cmdline_input.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/fuzz/input)
  target_link_libraries(${name} PUBLIC tallop_zsm_bytes)
  if(arg_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${arg_COMPILE_OPTIONS})
  endif()
endfunction()
tallop_fuzz_input(tallop_fuzz_input)

set(FUZZ_CASE_SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp ${CMAKE_SOURCE_DIR}/fuzz/file_case.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/saaym_case.cpp ${CMAKE_SOURCE_DIR}/fuzz/cmdline_case.cpp)
# Every byte the player takes passes through the file case first, which
# checks the cursor before the byte is read: the modules of what runs the file
# case take the stream through this folder's stream_read.h.
set(FUZZ_READ_CHECK ${CMAKE_SOURCE_DIR}/fuzz/read_check)
# The command-line case gives the program its handlers, which note each
# tick's interrupt: the modules of what runs it are built with this folder's
# handler_set.h.
set(FUZZ_CMDLINE_HANDLERS ${CMAKE_SOURCE_DIR}/fuzz/cmdline_handlers)

if(GTest_FOUND)
  foreach(bits 16 32)
    # The modules once more, with the checked read and the command-line
    # case's handlers, for the three cases in one program.
    tallop_module_library(tallop_readcheck_modules${bits} BITS ${bits} PLATFORM tallop_host_platform
      STREAM_READ ${FUZZ_READ_CHECK} HANDLERS ${FUZZ_CMDLINE_HANDLERS})
    tallop_test(test_fuzz_regressions BITS ${bits} SOURCES ${FUZZ_CASE_SOURCES}
      LIBRARIES tallop_readcheck_modules${bits} tallop_fuzz_input)
    target_include_directories(test_fuzz_regressions${bits} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  endforeach()
endif()

# The hand-made seeds of fuzz/corpus/, and the check that the committed ones
# are what it makes.
add_executable(tallop_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
target_link_libraries(tallop_make_seeds PRIVATE tallop_zsm_bytes)
add_test(NAME fuzz:seeds COMMAND bash -c
  "set -e; d=$(mktemp -d); trap 'rm -rf $d' EXIT; \"$0\" $d \"$1\"; cd $d; \
   for f in */*; do cmp \"$f\" \"$2/$f\"; done; echo \"$(ls */* | wc -l) seeds as committed\""
  $<TARGET_FILE:tallop_make_seeds> ${CMAKE_SOURCE_DIR}/tests/data/zsm ${CMAKE_SOURCE_DIR}/fuzz/corpus)

option(TALLOP_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT TALLOP_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "Fuzzers not built: they need clang (CC=clang CXX=clang++)")
  return()
endif()

set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The simulated PC is the machine, not the code under test: sanitized, but
# without coverage feedback, which would cost most of the time per input.
add_library(tallop_fuzzsim STATIC ${SIM_SOURCES})
target_include_directories(tallop_fuzzsim PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tallop_fuzzsim PRIVATE ${FUZZ_SANITIZERS})
target_link_options(tallop_fuzzsim PUBLIC -fsanitize=address,undefined)
# The platform over it is instrumented as the modules are: it is the program's
# own code.
set(FUZZ_INSTRUMENT -fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp ${FUZZ_SANITIZERS})
tallop_host_platform(tallop_fuzzplatform SIM tallop_fuzzsim COMPILE_OPTIONS ${FUZZ_INSTRUMENT})

# The command-line case's decoding is the case's own code, instrumented too.
tallop_fuzz_input(tallop_fuzzinput COMPILE_OPTIONS ${FUZZ_INSTRUMENT})

add_custom_target(fuzzers)
foreach(bits 16 32)
  # The modules, instrumented for edge coverage, without libFuzzer's main.
  # Comparison tracing is left out: what the modules compare are single
  # bytes that mutation finds by itself, and in the loops over a whole chunk
  # or the frequency table it cost most of the time per input. Over the
  # command-line case's handlers (the SAAYM case calls no handler).
  tallop_module_library(tallop_fuzzmodules${bits} BITS ${bits} PLATFORM tallop_fuzzplatform
    HANDLERS ${FUZZ_CMDLINE_HANDLERS} COMPILE_OPTIONS ${FUZZ_INSTRUMENT})
  # The file case's, alike but for the checked read and the chip drivers'
  # own handlers.
  tallop_module_library(tallop_fuzzreadcheck${bits} BITS ${bits} PLATFORM tallop_fuzzplatform
    STREAM_READ ${FUZZ_READ_CHECK} COMPILE_OPTIONS ${FUZZ_INSTRUMENT})

  # Each libFuzzer entry (fuzz_<case>.cpp) over its case (<case>_case.cpp).
  foreach(entry fuzz_file fuzz_saaym fuzz_cmdline)
    string(REPLACE "fuzz_" "" target ${entry})
    set(name ${entry}${bits})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${entry}.cpp
      ${CMAKE_SOURCE_DIR}/fuzz/${target}_case.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp)
    if(target STREQUAL cmdline)
      target_link_libraries(${name} PRIVATE tallop_fuzzinput)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    set(modules tallop_fuzzmodules${bits})
    if(target STREQUAL file)
      set(modules tallop_fuzzreadcheck${bits})
    endif()
    target_link_libraries(${name} PRIVATE ${modules} tallop_fuzzsim tallop_zsm_bytes)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
  endforeach()
endforeach()
