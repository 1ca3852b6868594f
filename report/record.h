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

// ym2151, psg: a call of the player. channel: not a call but what the PSG
// driver did with one, when it moved a voice to another channel or off its
// own (shared channels): reg is the voice, value its channel now (chip x 6
// + channel, or NO_CHANNEL).
enum class Target : uint8_t { ym2151, psg, channel };

constexpr uint8_t NO_CHANNEL = 0xFF;

struct Ask {
  sim::Picos at = 0;
  Target target = Target::psg;
  uint8_t reg = 0;
  uint8_t value = 0;
};

// One call of the tick timer's tick handlers: at its start, the ticks it
// was given (due) and those the player took (the others stay owed).
struct TickCall {
  sim::Picos at = 0;
  uint16_t due = 0;
  uint16_t taken = 0;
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
// A call of the tick handlers that began at at.
void note_ticks(sim::Picos at, uint16_t due, uint16_t taken);
// In the order the calls were made.
const std::vector<TickCall>& tick_calls();
// After a PSG call: the channel the driver now carries each voice on; what
// differs from the last said (at first, the fixed mapping: voices 0-11 on
// channels 0-11) is noted as channel records.
void note_channels(const uint8_t (&channel_of)[16]);

}  // namespace report
