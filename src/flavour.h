// The build flavour: the one compile-time switch the modules see.
// TALLOP_BITS is 16 for TALLOP16 (real mode, chunked file image, 16-bit
// decimal numbers) and 32 for TALLOP32 (DPMI, one block, 32-bit numbers).
#pragma once

#include <cstdint>

#ifndef TALLOP_BITS
#error "TALLOP_BITS must be defined as 16 or 32 by the build"
#endif

#if TALLOP_BITS == 16
// Real mode reaches at most 64 KiB through one segment, so the file is held
// in 32 KiB chunks, which split an offset with one shift and one mask.
constexpr bool IMAGE_CHUNKED = true;
constexpr uint8_t CHUNK_SHIFT = 15;
constexpr uint32_t CHUNK_BYTES = 32768;
constexpr uint32_t CHUNK_MASK = CHUNK_BYTES - 1;
constexpr uint8_t MAX_CHUNKS = 16;
using ChunkSize = uint16_t;
// The C library's int: decimal conversions wrap at this width.
using NativeInt = int16_t;
using NativeUint = uint16_t;
#define TALLOP_VERSION_STRING "v1.0 (16-bit)"
constexpr int BUILD_NUMBER = 16;
#elif TALLOP_BITS == 32
constexpr bool IMAGE_CHUNKED = false;
constexpr uint8_t CHUNK_SHIFT = 0;
constexpr uint32_t CHUNK_BYTES = 0;  // one chunk as large as the file
constexpr uint32_t CHUNK_MASK = 0;
constexpr uint8_t MAX_CHUNKS = 1;
using ChunkSize = uint32_t;
using NativeInt = int32_t;
using NativeUint = uint32_t;
#define TALLOP_VERSION_STRING "v1.0 (32-bit)"
constexpr int BUILD_NUMBER = 32;
#else
#error "TALLOP_BITS must be 16 or 32"
#endif
