// The driver's own choices in putting the VERA PSG on the card's SAA1099s,
// which are no chip's: which voices the fixed mapping drives, and what the
// amplitude registers make of a PSG volume register (4v+2: sides and
// volume; hw/vera.h): the chip has 16 amplitudes per side to the PSG's
// 64 volumes. Plain data, for the driver and for the report of what the
// card makes of the music.
#pragma once

#include <cstdint>

#include "hw/saa1099.h"
#include "hw/saaym.h"
#include "hw/vera.h"

// The card's channels as the driver numbers them: chip x SAA_CHANNELS +
// channel.
constexpr uint8_t SAA_ALL_CHANNELS = CARD_SAA_CHIPS * SAA_CHANNELS;

// The fixed mapping drives voices 0 to this - 1, voice v on chip v / 6's
// channel v % 6; the rest have no channel.
constexpr uint8_t PSG_VOICES_DRIVEN = 12;

// Amplitude for each PSG volume, the same nibble for both sides.
constexpr uint8_t SAA_VOLUME_TABLE[PSG_VOLUME_MAX + 1] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0-12
    0x00, 0x00, 0x00,                                                              // 13-15
    0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,  // 16-28
    0x11, 0x11, 0x11,                                                              // 29-31
    0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,                          // 32-40
    0x33, 0x33, 0x33, 0x33, 0x33,                                                  // 41-45
    0x44, 0x44, 0x44, 0x44, 0x44,                                                  // 46-50
    0x55, 0x55, 0x55,                                                              // 51-53
    0x66, 0x66,                                                                    // 54-55
    0x77, 0x77, 0x77,                                                              // 56-58
    0x88, 0x88,                                                                    // 59-60
    0x99, 0x99,                                                                    // 61-62
    0xAA,                                                                          // 63
};

// Which nibbles pass, by PSG bits 7-6 (right, left).
constexpr uint8_t SAA_SIDE_MASK[4] = {0x00, 0x0F, 0xF0, 0xFF};

// The amplitude register's value for a PSG volume register's.
constexpr uint8_t saa_amplitude_for(uint8_t psg_volume_register) {
  return static_cast<uint8_t>(SAA_VOLUME_TABLE[psg_volume_register & PSG_VOLUME_MASK] &
                              SAA_SIDE_MASK[psg_volume_register >> PSG_SIDES_SHIFT]);
}
