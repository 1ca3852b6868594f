// The TexElec SAAYM card's I/O map, as offsets from its base port: the one
// table that the chip drivers, the card's discovery and the front end use.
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
#pragma once

#include <cstdint>

constexpr uint8_t CARD_SAA0_DATA = 0;
constexpr uint8_t CARD_SAA0_SELECT = 1;
// Chip n's data and select are this far on from chip 0's.
constexpr uint8_t CARD_SAA_CHIP_STRIDE = 2;
constexpr uint8_t CARD_ID = 4;
constexpr uint8_t CARD_ECHO_WRITE = 8;
constexpr uint8_t CARD_ECHO_READ = 12;
constexpr uint8_t CARD_YM_ADDRESS = 14;
constexpr uint8_t CARD_YM_DATA = 15;
// Ports the card decodes from its base.
constexpr uint8_t CARD_PORTS = 16;

constexpr uint8_t CARD_ID_BYTE = 0x7F;
