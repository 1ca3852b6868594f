// The TexElec SAAYM card's I/O map as the card decodes it, offsets from its
// base port; the simulated card and the card in DOSBox (dosbox/) both answer
// by it.
//
//   +0  write       SAA1099 0, data
//   +1  write       SAA1099 0, register select
//   +2  write       SAA1099 1, data
//   +3  write       SAA1099 1, register select
//   +4  read        identification byte, 0x7F
//   +8  write       echo latch
//   +12 read        echo latch read-back
//   +14 write       YM2151 register address
//   +15 write/read  YM2151 data / status
//
// Every other access within the sixteen ports behaves as an empty bus: reads
// give 0xFF and writes go nowhere.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint8_t CARD_SAA0_DATA = 0;
constexpr uint8_t CARD_SAA0_SELECT = 1;
constexpr uint8_t CARD_SAA1_DATA = 2;
constexpr uint8_t CARD_SAA1_SELECT = 3;
constexpr uint8_t CARD_ID = 4;
constexpr uint8_t CARD_ECHO_WRITE = 8;
constexpr uint8_t CARD_ECHO_READ = 12;
constexpr uint8_t CARD_YM_ADDRESS = 14;
constexpr uint8_t CARD_YM_DATA = 15;
constexpr uint8_t CARD_PORTS = 16;
constexpr uint8_t CARD_ID_BYTE = 0x7F;
// An empty ISA bus reads all ones.
constexpr uint8_t EMPTY_BUS = 0xFF;

// The base ports the card's jumpers offer.
constexpr uint16_t CARD_BASES[] = {0x200, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270};

}  // namespace sim
