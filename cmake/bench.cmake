# The benchmark (bench/, run by scripts/bench.sh), once per flavour, and one
# quick run of its smoke checks in the test suite so that it keeps building
# and working.
#
# TALLOP_LTO builds the simulated PC, the modules, the host programs and the
# benchmark with link-time optimisation: the benchmark measures the modules
# the host programs ship. Each pass of the foreground's poll loop calls into
# other source files, and those calls are most of what a pass costs when the
# simulation has nothing else to do; inlined, a run goes faster. On by
# default, but not in sanitizer or fuzzing builds (the fuzz targets wrap
# functions at link time); scripts/bench.sh measures both.
set(tallop_lto_default ON)
if(TALLOP_SANITIZE OR TALLOP_FUZZ)
  set(tallop_lto_default OFF)
endif()
option(TALLOP_LTO "Link-time optimisation for the host programs and the benchmark" ${tallop_lto_default})

set(BENCH_SOURCES ${CMAKE_SOURCE_DIR}/bench/main.cpp ${CMAKE_SOURCE_DIR}/bench/measure.cpp)
foreach(bits 16 32)
  add_executable(tallop_bench${bits} ${BENCH_SOURCES})
  target_link_libraries(tallop_bench${bits} PRIVATE tallop_modules${bits} tallop_sim tallop_zsm_bytes
    tallop_build_paths)
  add_dependencies(tallop_bench${bits} tallop${bits})
  add_test(NAME bench${bits}:smoke COMMAND tallop_bench${bits} --smoke)
  set_tests_properties(bench${bits}:smoke PROPERTIES TIMEOUT 300)
endforeach()

if(TALLOP_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT lto_supported OUTPUT lto_message)
  if(lto_supported)
    set(lto_targets tallop_sim tallop_host_platform tallop_report)
    foreach(bits 16 32)
      list(APPEND lto_targets tallop_modules${bits} tallop_record_modules${bits}
        tallop_report_handlers${bits} tallop${bits} tallop_bench${bits})
    endforeach()
    set_property(TARGET ${lto_targets} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(STATUS "TALLOP_LTO: not supported here, built without: ${lto_message}")
  endif()
endif()
