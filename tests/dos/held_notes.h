// Held PSG notes for the DOSBox tests that listen to DOSBox's SAA1099s: a
// file of notes on voice 0, one after the other, and the check that a
// recording holds them at their pitch for their length.
#pragma once

#include <cstdint>
#include <vector>

namespace dosbox {

// The notes' tick rate.
constexpr uint16_t HELD_TICK_RATE = 60;

// Held notes on one PSG voice (0 unless said), at full volume on both sides, each
// ticks_per_note ticks long, then silence. Between the ticks, extension
// commands of padding_per_tick bytes in all, which the player skips within
// the tick (they stay below its byte budget): the notes are spread through
// the file. note_offsets: where each note's pitch is set.
struct HeldNotes {
  std::vector<uint16_t> notes;
  std::vector<uint32_t> note_offsets;
  std::vector<uint8_t> file;
  double seconds = 0;
  HeldNotes(const std::vector<uint16_t>& words, int ticks_per_note, uint32_t padding_per_tick,
            uint8_t voice = 0);
};

// Two notes of a second each (440 Hz, then 262 Hz, an octave lower in the
// SAA1099), padded so that the second one is set from the file's second
// 32 KiB chunk.
HeldNotes two_notes();

// What the recording of held's notes must show: their length in all within
// 5 %, each note's pitch within 1 %, measured inside its share of the
// sound.
void expect_notes_heard(const std::vector<double>& left, const HeldNotes& held);

}  // namespace dosbox
