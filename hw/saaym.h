// The TexElec SAAYM card: its I/O map, as offsets from its base port, the
// bases its jumpers offer, and the crystals it can carry. The chip drivers,
// the card's discovery, the front end, the simulated card and the card in
// DOSBox all take these names.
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

// An empty ISA bus: a read where no device answers gives all ones.
constexpr uint8_t ISA_EMPTY_BUS = 0xFF;

constexpr uint8_t CARD_SAA0_DATA = 0;
constexpr uint8_t CARD_SAA0_SELECT = 1;
constexpr uint8_t CARD_SAA1_DATA = 2;
constexpr uint8_t CARD_SAA1_SELECT = 3;
// The card's two SAA1099s: chip n's data and select are this far on from
// chip 0's.
constexpr uint8_t CARD_SAA_CHIPS = 2;
constexpr uint8_t CARD_SAA_CHIP_STRIDE = CARD_SAA1_DATA - CARD_SAA0_DATA;
constexpr uint8_t CARD_ID = 4;
constexpr uint8_t CARD_ECHO_WRITE = 8;
constexpr uint8_t CARD_ECHO_READ = 12;
constexpr uint8_t CARD_YM_ADDRESS = 14;
constexpr uint8_t CARD_YM_DATA = 15;
// Ports the card decodes from its base.
constexpr uint8_t CARD_PORTS = 16;

constexpr uint8_t CARD_ID_BYTE = 0x7F;

// The base ports the card's jumpers offer: 200h to 270h in steps of 10h.
constexpr uint16_t CARD_BASE_FIRST = 0x200;
constexpr uint16_t CARD_BASE_STEP = 0x10;
constexpr uint8_t CARD_BASE_COUNT = 8;
constexpr uint16_t CARD_BASE_LAST = CARD_BASE_FIRST + (CARD_BASE_COUNT - 1) * CARD_BASE_STEP;
constexpr uint16_t CARD_BASES[CARD_BASE_COUNT] = {
    CARD_BASE_FIRST + 0 * CARD_BASE_STEP, CARD_BASE_FIRST + 1 * CARD_BASE_STEP,
    CARD_BASE_FIRST + 2 * CARD_BASE_STEP, CARD_BASE_FIRST + 3 * CARD_BASE_STEP,
    CARD_BASE_FIRST + 4 * CARD_BASE_STEP, CARD_BASE_FIRST + 5 * CARD_BASE_STEP,
    CARD_BASE_FIRST + 6 * CARD_BASE_STEP, CARD_BASE_FIRST + 7 * CARD_BASE_STEP};

// The IRQ lines its jumper offers (or none).
constexpr uint8_t CARD_IRQ_LINES[] = {2, 3, 5, 7};

// The crystals the card takes: the YM2151's (SAAYM's Y0 and Y1) and the
// SAA1099s' (S0 and S1).
constexpr uint32_t CARD_YM_CLOCK_3_58MHZ_HZ = 3579545;
constexpr uint32_t CARD_YM_CLOCK_4MHZ_HZ = 4000000;
constexpr uint32_t CARD_SAA_CLOCK_7_16MHZ_HZ = 7159090;
constexpr uint32_t CARD_SAA_CLOCK_8MHZ_HZ = 8000000;
