// VGM 1.71 output of what the card's chips received, for chip-music players
// to render: header, one command per register write, waits in samples of
// 1/44100 s taken from the virtual clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picos.h"

namespace sim {

enum class Chip : uint8_t { ym2151, saa0, saa1 };

// One register write as it reached a chip.
struct ChipWrite {
  Picos at = 0;
  Chip chip = Chip::ym2151;
  uint8_t reg = 0;
  uint8_t value = 0;
};

constexpr uint32_t VGM_SAMPLE_RATE = 44100;
constexpr uint32_t VGM_VERSION = 0x171;
constexpr uint32_t VGM_DATA_START = 0x100;
// Header offsets.
constexpr uint32_t VGM_EOF_OFFSET = 0x04;
constexpr uint32_t VGM_VERSION_OFFSET = 0x08;
constexpr uint32_t VGM_TOTAL_SAMPLES = 0x18;
constexpr uint32_t VGM_YM2151_CLOCK = 0x30;
constexpr uint32_t VGM_DATA_OFFSET = 0x34;  // relative to itself
constexpr uint32_t VGM_SAA1099_CLOCK = 0xC8;
constexpr uint32_t VGM_DUAL_CHIP = 0x40000000;  // bit 30 of a clock field
// Commands.
constexpr uint8_t VGM_CMD_YM2151 = 0x54;
constexpr uint8_t VGM_CMD_SAA1099 = 0xBD;
constexpr uint8_t VGM_SECOND_CHIP = 0x80;  // in the register byte
constexpr uint8_t VGM_CMD_WAIT = 0x61;
constexpr uint8_t VGM_CMD_WAIT_735 = 0x62;
constexpr uint8_t VGM_CMD_WAIT_882 = 0x63;
constexpr uint8_t VGM_CMD_WAIT_SHORT = 0x70;  // 0x7n: n + 1 samples
constexpr uint8_t VGM_CMD_END = 0x66;

// The sample in which a moment of virtual time falls.
uint64_t vgm_sample_at(Picos t);

// The whole file for writes in time order and a run that ended at end.
std::vector<uint8_t> vgm_encode(const std::vector<ChipWrite>& writes, Picos end, uint32_t ym2151_hz,
                                uint32_t saa1099_hz);

// The same file written to path as it is made, without holding it whole;
// false when the file cannot be written.
bool vgm_write(const std::string& path, const std::vector<ChipWrite>& writes, Picos end,
               uint32_t ym2151_hz, uint32_t saa1099_hz);

// Writes bytes to path; false when the file cannot be written.
bool vgm_save(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace sim
