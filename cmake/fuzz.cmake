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

set(FUZZ_CASE_SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp ${CMAKE_SOURCE_DIR}/fuzz/file_case.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/saaym_case.cpp ${CMAKE_SOURCE_DIR}/fuzz/cmdline_case.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/cmdline_input.cpp)
# Every byte the player takes passes through the file case first, which
# checks the cursor before the byte is read: the modules of what runs the file
# case take the stream through this folder's stream_read.h.
set(FUZZ_READ_CHECK ${CMAKE_SOURCE_DIR}/fuzz/read_check)

foreach(bits 16 32)
  if(TARGET test_fuzz_regressions${bits})
    # The modules once more, with the checked read. Linked ahead of the test
    # support's copy, so every module symbol comes from this one. The
    # command-line case gives the program its stream handlers.
    tallop_module_library(tallop_readcheck_modules${bits} BITS ${bits} PLATFORM tallop_host_platform
      STREAM_READ ${FUZZ_READ_CHECK})
    target_link_libraries(test_fuzz_regressions${bits} PRIVATE tallop_readcheck_modules${bits})
    target_sources(test_fuzz_regressions${bits} PRIVATE ${FUZZ_CASE_SOURCES})
    target_include_directories(test_fuzz_regressions${bits} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_compile_definitions(test_fuzz_regressions${bits} PRIVATE
      TALLOP_FUZZ_REGRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/regressions")
  endif()
endforeach()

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

add_custom_target(fuzzers)
foreach(bits 16 32)
  # The modules, instrumented for edge coverage, without libFuzzer's main.
  # Comparison tracing is left out: what the modules compare are single
  # bytes that mutation finds by itself, and in the loops over a whole chunk
  # or the frequency table it cost most of the time per input. The
  # command-line case gives the program its stream handlers.
  tallop_module_library(tallop_fuzzmodules${bits} BITS ${bits} PLATFORM tallop_fuzzplatform
    COMPILE_OPTIONS ${FUZZ_INSTRUMENT})
  # The file case's, alike but for the checked read.
  tallop_module_library(tallop_fuzzreadcheck${bits} BITS ${bits} PLATFORM tallop_fuzzplatform
    STREAM_HANDLERS STREAM_READ ${FUZZ_READ_CHECK} COMPILE_OPTIONS ${FUZZ_INSTRUMENT})

  foreach(target file saaym cmdline)
    set(name fuzz_${target}${bits})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${target}.cpp
      ${CMAKE_SOURCE_DIR}/fuzz/${target}_case.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp)
    if(target STREQUAL cmdline)
      target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/cmdline_input.cpp)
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
