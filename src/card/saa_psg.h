// The two SAA1099s of the card as a 16-voice VERA PSG. By default voices
// 0-5 sound on chip 0, channels 0-5, voices 6-11 on chip 1, and voices 12-15
// are dropped. Shared (SAAYM's V1), voices 0-11 keep those channels, and
// voices 12-15 sound on the ones they leave silent: such a voice takes a
// free channel when it starts to sound and keeps it while it is silent until
// another voice needs it. When the channel's own voice starts again it takes
// the channel back at once, and the voice it had moves to another free
// channel, or waits and takes the first to fall silent. So every note played
// without V1 is played with it, on the same channel, and the card sounds as
// many voices as it has channels whenever that many are asked.
//
// psg_write takes the VERA PSG's registers (hw/vera.h): frequency word,
// sides and volume, waveform; the pulse width is ignored. Of the SAA1099's
// (hw/saa1099.h) the driver writes the amplitudes, tones, octaves, the tone
// and noise enables and the control register, on the card's ports
// (hw/saaym.h).
//
// Calling order: saa_attach, then psg_write from the tick, then saa_detach
// once the tick source is gone.
#pragma once

#include <cstdint>

#include "hw/saa1099.h"
#include "hw/saaym.h"
#include "hw/vera.h"
#include "platform.h"

// A clock setting of the chips and the PSG words its table covers.
struct SaaClockProfile {
  uint32_t base;     // the SAA1099 clock / 48,828.125 Hz, rounded
  uint16_t count;    // highest - lowest + 1
  uint16_t lowest;   // lowest PSG frequency word covered
  uint16_t highest;  // highest PSG frequency word covered
};

// count 16-bit entries, entry i for PSG word lowest + i: octave in bits 8-10,
// tone value in bits 0-7. A null block when there is none.
struct SaaFrequencyTable {
  MemBlock entries;
};

// The chips' clock, as SAAYM's S gives it: which profile the table is built
// from. The values are those of the card's configuration (255: not driven).
enum class SaaClock : uint8_t { mhz7_16 = 0, mhz8 = 1, not_used = 255 };

// How the PSG's voices meet the chips' channels, as SAAYM's V gives it.
enum class SaaVoices : uint8_t { fixed = 0, shared = 1 };

// Sets the driver's whole state: first undoes an earlier attach that set the
// chips up (saa_detach), then, unless clock is not_used, builds the frequency
// table and resets and enables both chips at base_port. When the table
// cannot be allocated nothing is touched and the PSG stays silent.
void saa_attach(uint16_t base_port, SaaClock clock, SaaVoices voices = SaaVoices::fixed);
// Silences the chips that saa_attach set up and releases the table. Does
// nothing after an attach that set nothing up.
void saa_detach();
// The PSG register write handler for the stream player. Interrupt context.
// Writes are dropped while no table is held.
void psg_write(uint8_t reg, uint8_t value);
// The channel that carries a voice's writes now (chip x SAA_CHANNELS +
// channel), or SAA_NO_CHANNEL: for the report of what the card made of the
// music.
uint8_t saa_channel_of(uint8_t voice);

constexpr SaaClockProfile SAA_PROFILE_7MHZ = {147, 18694, 74, 18767};
constexpr SaaClockProfile SAA_PROFILE_8MHZ = {164, 20890, 82, 20971};

constexpr uint8_t SAA_NO_CHANNEL = 0xFF;
