// What the stream asked for: every call the player makes into its two
// register-write handlers (ym_stream_write for the YM2151, psg_write for the
// VERA PSG), with the moment of virtual time it was made. The host programs
// and the report's tests give the player the handlers of
// record_handlers.cpp, which note each call here and pass it on unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/pc.h"

namespace report {

enum class Target : uint8_t { ym2151, psg };

constexpr uint8_t NO_CHANNEL = 0xFF;
constexpr uint8_t CHANNEL_UNSAID = 0xFE;

struct Ask {
  sim::Picos at = 0;
  Target target = Target::psg;
  uint8_t reg = 0;
  uint8_t value = 0;
  // PSG: the channel the driver carries the voice on after the write
  // (saa_channel_of: chip x 6 + channel, NO_CHANNEL), which the analysis
  // follows; CHANNEL_UNSAID leaves it to the fixed mapping.
  uint8_t channel = CHANNEL_UNSAID;
};

// Starts recording afresh on the machine as it now is (after sim::reset):
// the asks, and the machine's interrupt log, which gives the ticks.
void record_start();
// Stops recording; what was recorded stays.
void record_stop();
bool recording();
// In the order the calls were made.
const std::vector<Ask>& asks();
// A call made now; nothing is kept while recording is off.
void note(Target target, uint8_t reg, uint8_t value);
// The channel of the last PSG call noted, once the driver has taken it.
void note_channel(uint8_t channel);

}  // namespace report
