# TALLOP32: the DPMI program, from the same module sources as the host
# programs with the DPMI platform (src/platform/dpmi32) under them. g++ -m32
# emits freestanding 386 code that runs as a 32-bit DPMI client; the startup
# and the built-in host (cmake/dos32.cmake) enter protected mode and link the
# objects into one flat .COM. Built when the compiler can target -m32 (Debian:
# g++-multilib); skipped with a message otherwise.

set(TALLOP32_DOS_FLAGS
  -m32 -march=i386 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2 -Os
  -Wall -Wextra)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-m32 -march=i386 -ffreestanding")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles(
  "#include <cstdint>\n#include <cstddef>\nuint32_t f(uint32_t a, uint16_t b) { return a / b; }"
  TALLOP32_DOS_COMPILER_WORKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)

if(NOT TALLOP32_DOS_COMPILER_WORKS)
  message(STATUS "TALLOP32 not built: needs g++ -m32 (g++-multilib)")
  return()
endif()

# The options replace what the directory gives every target (sanitizers
# included): none of it applies to a freestanding protected-mode build.
if(TALLOP_WERROR)
  list(APPEND TALLOP32_DOS_FLAGS -Werror)
endif()

# The DPMI platform: the services, the interrupt entry stubs, the program's
# protected-mode entry, and the code the DOS platforms share
# (src/platform/dos), which only the platform sees.
file(GLOB TALLOP32_DOS_PLATFORM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/dpmi32/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/*.cpp)
add_library(tallop32_dos_platform OBJECT ${TALLOP32_DOS_PLATFORM})
set_property(TARGET tallop32_dos_platform PROPERTY COMPILE_OPTIONS ${TALLOP32_DOS_FLAGS})
target_compile_definitions(tallop32_dos_platform PUBLIC TALLOP_BITS=32)
target_include_directories(tallop32_dos_platform PUBLIC
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/platform ${CMAKE_SOURCE_DIR}/src/platform/dpmi32)
target_include_directories(tallop32_dos_platform PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/dos)

tallop_module_library(tallop32_dos_modules BITS 32 PLATFORM tallop32_dos_platform OBJECT
  ONLY_OPTIONS ${TALLOP32_DOS_FLAGS})

# The program, once the startup and its link (cmake/dos32.cmake) are there.
if(COMMAND tallop32_dos_com AND TARGET tallop32_dos_startup)
  tallop32_dos_com(TALLOP32 tallop32_dos_startup tallop32_dos_platform tallop32_dos_modules)
endif()
