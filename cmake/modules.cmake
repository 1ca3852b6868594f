# The program's modules (everything in src/ above the platform layer) and the
# host platform under them, as libraries other builds take.
#
# tallop_module_library(<name> BITS <16|32> PLATFORM <target>
#                       [OBJECT] [STREAM_READ <folder>]
#                       [COMPILE_OPTIONS <flag>...] [ONLY_OPTIONS <flag>...])
#   The modules for one flavour over the platform library <target>, whose
#   usage requirements (its include folders) are all the modules see: no
#   module can include the simulated PC. OBJECT makes an object library.
#   COMPILE_OPTIONS are added for the modules and whatever links them;
#   ONLY_OPTIONS replace the options the directory gives every target (for a
#   build for another machine).
#
#   The player's stream handlers (stream_handlers(), frontend/stream_handlers.h)
#   are not among the modules unless STREAM_HANDLERS is given: a program
#   links one implementation of its own choice, this one or the report's.
#
#   The player takes the stream's bytes through the stream_read.h of
#   STREAM_READ's <folder>, src/music/stream_read/ unless given: the fuzz
#   cases' build gives one that checks every byte taken (fuzz/read_check/).
#
# tallop_stream_handlers(<name> MODULES <target>)
#   An object library of the chip drivers' own stream handlers over the
#   modules <target>, for what links them without STREAM_HANDLERS.
#
# tallop_host_platform(<name> SIM <target> [COMPILE_OPTIONS <flag>...])
#   The platform over the simulated PC <target>, which it links privately.

file(GLOB_RECURSE TALLOP_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER TALLOP_MODULE_SOURCES EXCLUDE REGEX "/src/platform/")
set(TALLOP_STREAM_HANDLERS ${CMAKE_SOURCE_DIR}/src/frontend/stream_handlers.cpp)
list(REMOVE_ITEM TALLOP_MODULE_SOURCES ${TALLOP_STREAM_HANDLERS})

function(tallop_module_library name)
  cmake_parse_arguments(arg "OBJECT;STREAM_HANDLERS" "BITS;PLATFORM;STREAM_READ"
    "COMPILE_OPTIONS;ONLY_OPTIONS" ${ARGN})
  if(NOT arg_BITS OR NOT arg_PLATFORM)
    message(FATAL_ERROR "tallop_module_library(${name}): BITS and PLATFORM are needed")
  endif()
  set(sources ${TALLOP_MODULE_SOURCES})
  if(arg_STREAM_HANDLERS)
    list(APPEND sources ${TALLOP_STREAM_HANDLERS})
  endif()
  if(arg_OBJECT)
    add_library(${name} OBJECT ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_compile_definitions(${name} PUBLIC TALLOP_BITS=${arg_BITS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(NOT arg_STREAM_READ)
    set(arg_STREAM_READ ${CMAKE_SOURCE_DIR}/src/music/stream_read)
  endif()
  target_include_directories(${name} PRIVATE ${arg_STREAM_READ})
  target_link_libraries(${name} PUBLIC ${arg_PLATFORM})
  if(arg_COMPILE_OPTIONS)
    target_compile_options(${name} PUBLIC ${arg_COMPILE_OPTIONS})
  endif()
  if(arg_ONLY_OPTIONS)
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${arg_ONLY_OPTIONS})
  endif()
endfunction()

function(tallop_stream_handlers name)
  cmake_parse_arguments(arg "" "MODULES" "" ${ARGN})
  add_library(${name} OBJECT ${TALLOP_STREAM_HANDLERS})
  target_link_libraries(${name} PUBLIC ${arg_MODULES})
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
