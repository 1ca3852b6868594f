# The program's modules (everything in src/ above the platform layer) and the
# host platform under them, as libraries other builds take.
#
# tallop_module_library(<name> BITS <16|32> PLATFORM <target>
#                       [OBJECT] [COMPILE_OPTIONS <flag>...] [ONLY_OPTIONS <flag>...])
#   The modules for one flavour over the platform library <target>, whose
#   usage requirements (its include folders) are all the modules see: no
#   module can include the simulated PC. OBJECT makes an object library.
#   COMPILE_OPTIONS are added for the modules and whatever links them;
#   ONLY_OPTIONS replace the options the directory gives every target (for a
#   build for another machine).
#
# tallop_host_platform(<name> SIM <target> [COMPILE_OPTIONS <flag>...])
#   The platform over the simulated PC <target>, which it links privately.

file(GLOB_RECURSE TALLOP_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER TALLOP_MODULE_SOURCES EXCLUDE REGEX "/src/platform/")

function(tallop_module_library name)
  cmake_parse_arguments(arg "OBJECT" "BITS;PLATFORM" "COMPILE_OPTIONS;ONLY_OPTIONS" ${ARGN})
  if(NOT arg_BITS OR NOT arg_PLATFORM)
    message(FATAL_ERROR "tallop_module_library(${name}): BITS and PLATFORM are needed")
  endif()
  if(arg_OBJECT)
    add_library(${name} OBJECT ${TALLOP_MODULE_SOURCES})
  else()
    add_library(${name} STATIC ${TALLOP_MODULE_SOURCES})
  endif()
  target_compile_definitions(${name} PUBLIC TALLOP_BITS=${arg_BITS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_PLATFORM})
  if(arg_COMPILE_OPTIONS)
    target_compile_options(${name} PUBLIC ${arg_COMPILE_OPTIONS})
  endif()
  if(arg_ONLY_OPTIONS)
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${arg_ONLY_OPTIONS})
  endif()
endfunction()

function(tallop_host_platform name)
  cmake_parse_arguments(arg "" "SIM" "COMPILE_OPTIONS" ${ARGN})
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/src/platform/host/platform_host.cpp)
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/src/platform ${CMAKE_SOURCE_DIR}/src/platform/host)
  target_link_libraries(${name} PRIVATE ${arg_SIM})
  if(arg_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${arg_COMPILE_OPTIONS})
  endif()
endfunction()
