// What the stream asked for: every call the player makes into its two
// register-write handlers (ym_stream_write for the YM2151, psg_write for the
// VERA PSG) and its extension handler, with the moment of virtual time it
// was made, and the file's PCM block as the player's image holds it. The
// host programs and the report's tests give the player the handlers of
// record_handlers.cpp, which note each call here and pass it on unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/vera.h"
#include "music/pcm_block.h"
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

// One call of the tick timer's tick handlers: at its start, its end, the
// ticks it was given (due) and those the player took (the others stay
// owed), and whether the player played before and after it. A player that
// has stopped takes every tick given, its own last call's too: those are
// none of the song's. cut: the call's last tick ran out of bytes before its
// delay; the next call's first tick finishes it (a tick of the timer, not
// of the song).
struct TickCall {
  sim::Picos at = 0;
  sim::Picos end = 0;
  uint16_t due = 0;
  uint16_t taken = 0;
  bool playing = false;
  bool playing_after = false;
  bool cut = false;
  // Where the stream stands after the call, and whether it went back to its
  // loop point in it: the file's own clock, pass by pass.
  uint32_t position_after = 0;
  bool looped = false;
};

// Starts recording afresh on the machine as it now is (after sim::reset):
// the asks, the machine's interrupt log, which gives the ticks, and the run
// record (SAAYM as the program will read it).
void record_start();
// Stops recording; what was recorded stays.
void record_stop();
bool recording();
// In the order the calls were made.
const std::vector<Ask>& asks();
// A call made now; nothing is kept while recording is off.
void note(Target target, uint8_t reg, uint8_t value);
// A call of the tick handlers that began at call.at and ends now (call.end
// is set here).
void note_ticks(TickCall call);
// In the order the calls were made.
const std::vector<TickCall>& tick_calls();
// An extension command as the player read it: its channel (0: the PCM) and
// its data bytes. The program plays none of them.
struct Extension {
  sim::Picos at = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> data;
};
// A call of the extension handler made now.
void note_extension(uint8_t channel, const uint8_t* data, uint8_t length);
// In the order the calls were made.
const std::vector<Extension>& extensions();

// The file's PCM block, read from the player's image by the report's tick
// handler at the song's first tick (while the image is loaded).
struct PcmFacts {
  bool read = false;  // false: no tick came
  PcmBlock block{};   // offset 0: the file has none
  // The entries wholly in the file, by index.
  std::vector<PcmInstrument> instruments;
};
void note_pcm(const PcmFacts& facts);
// Whether the run's PCM block is read yet.
bool pcm_noted();
const PcmFacts& pcm_facts();

// The program's own card setting, SAAYM, as the modules read it
// (record_handlers.cpp, built with them): with a base port the program
// takes the line and the YM2151 clock from there, without one it detects.
struct SaaymSetting {
  bool detected = true;  // no base port (or one no card can have)
  uint8_t irq = 0;       // I; 0: none
  int8_t y = -1;         // Y: 0, 1; -1: none given
  bool shared = false;   // V1: the PSG's voices share the channels
};
SaaymSetting saaym_setting();

// What the run was set out with, noted once as the program learns it, so
// that the report reads the run and not the file or the environment again:
// the program's SAAYM as the run starts; the card as the program found it;
// the file's header as the player took it (only once the player is ready:
// a run that found no card or could not load the file has none); and the
// tick source and rate as the tick timer last started (the measurements of
// the card's line and clock start it too, before playback).
// Of the header, what the report uses (the player's ZsmHeader, which the
// report's own library, built once for both flavours, cannot include).
struct HeaderFacts {
  uint16_t tick_rate = 0;
  uint32_t loop_offset = 0;  // 0: no loop point
};
struct RunRecord {
  SaaymSetting saaym;
  bool card_noted = false;    // false: the program never looked for the card
  uint16_t card_port = 0;     // as found; 0: none
  uint8_t card_irq = 0;       // as found; 0: ticks from the system timer
  bool header_noted = false;  // false: the player never got ready
  HeaderFacts header;
  // As the tick timer last started: its source (0: the system timer, else
  // the card's line) and the ticks a second asked of it; -1: it never did.
  int16_t tick_source = -1;
  uint16_t tick_rate_hz = 0;
};
void note_card_found(uint16_t base_port, uint8_t irq);
void note_header(uint16_t tick_rate, uint32_t loop_offset);
void note_tick_source(uint8_t source, uint16_t rate_hz);
const RunRecord& run_record();

// The PSG driver has just put voice on channel (chip x 6 + channel, or
// NO_CHANNEL): where that differs from the last said (at first, the fixed
// mapping: voices 0-11 on channels 0-11) it is noted as a channel record.
void note_channel(uint8_t voice, uint8_t channel);
// Has the driver tell note_channel of each change as it makes it
// (record_handlers.cpp, built with the modules): called by record_start.
void hear_driver();

}  // namespace report
