# The program's modules (everything in src/ above the platform layer) and the
# host platform under them, as libraries other builds take.
#
# A build picks a piece one way only: the include folder it gives. Each
# piece that a build may replace is a header found by its name alone, and
# each choice of it a folder holding that header:
#   stream_read.h   how the player takes each byte of the stream
#                   (src/music/stream_read/; the fuzz cases' checked read,
#                   fuzz/read_check/);
#   handler_set.h   the handlers the player and the tick timer are given for
#                   a run (src/frontend/handler_set/, the chip drivers' own;
#                   report/handler_set/, the report's, which note each call;
#                   a test program's own in its folder).
#
# tallop_module_library(<name> BITS <16|32> PLATFORM <target>
#                       [OBJECT] [STREAM_READ <folder>] [HANDLERS <folder>]
#                       [COMPILE_OPTIONS <flag>...] [ONLY_OPTIONS <flag>...])
#   The modules for one flavour over the platform library <target>, whose
#   usage requirements (its include folders) are all the modules see: no
#   module can include the simulated PC. OBJECT makes an object library.
#   STREAM_READ and HANDLERS name the folders of stream_read.h and
#   handler_set.h (the defaults above). COMPILE_OPTIONS are added for the
#   modules and whatever links them; ONLY_OPTIONS replace the options the
#   directory gives every target (for a build for another machine). A
#   handler set that is not the chip drivers' declares what it gives, which a
#   source of its own room defines: the program links that too.
#
# tallop_module_headers(<name> BITS <16|32>)
#   An interface library of the modules' headers over the host platform, for
#   code that uses them and leaves the choice of the modules to what links
#   it (the tests' support).
#
# tallop_host_platform(<name> SIM <target> [COMPILE_OPTIONS <flag>...])
#   The platform over the simulated PC <target>, which it links privately.

# In the order they are linked: the DOS programs' bytes follow it.
set(TALLOP_MODULE_SOURCES card/saa_psg.cpp card/ym2151.cpp discovery/card_discovery.cpp
  discovery/irq_detect.cpp frontend/tallop.cpp music/file_image.cpp music/image_cursor.cpp
  music/pcm_block.cpp music/zsm_player.cpp text/text.cpp timing/tick_timer.cpp
  frontend/stream_handlers.cpp)
list(TRANSFORM TALLOP_MODULE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)

function(tallop_module_library name)
  cmake_parse_arguments(arg "OBJECT" "BITS;PLATFORM;STREAM_READ;HANDLERS"
    "COMPILE_OPTIONS;ONLY_OPTIONS" ${ARGN})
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
  if(NOT arg_STREAM_READ)
    set(arg_STREAM_READ ${CMAKE_SOURCE_DIR}/src/music/stream_read)
  endif()
  if(NOT arg_HANDLERS)
    set(arg_HANDLERS ${CMAKE_SOURCE_DIR}/src/frontend/handler_set)
  endif()
  target_include_directories(${name} PRIVATE ${arg_STREAM_READ} ${arg_HANDLERS})
  target_link_libraries(${name} PUBLIC ${arg_PLATFORM})
  if(arg_COMPILE_OPTIONS)
    target_compile_options(${name} PUBLIC ${arg_COMPILE_OPTIONS})
  endif()
  if(arg_ONLY_OPTIONS)
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${arg_ONLY_OPTIONS})
  endif()
endfunction()

function(tallop_module_headers name)
  cmake_parse_arguments(arg "" "BITS" "" ${ARGN})
  add_library(${name} INTERFACE)
  target_compile_definitions(${name} INTERFACE TALLOP_BITS=${arg_BITS})
  target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} INTERFACE tallop_host_platform)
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
