/*
 * Builds a ZSM file in memory with PSG notes held one after another, and checks a recording
 * against the same object. The constructor keeps the pitch words and nominal length beside the
 * file bytes, and the check compares the measured sound with them.
 */
#include "held_notes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "dosbox_run.h"
#include "music/zsm_player.h"
#include "sound_check.h"
#include "zsm_writer.h"

namespace dosbox {

HeldNotes::HeldNotes(const std::vector<uint16_t>& words, int ticks_per_note,
                     uint32_t padding_per_tick, uint8_t voice)
    : notes(words) {
  // A tick that ran out of its budget would end without its delay and
  // stretch the note.
  EXPECT_LT(padding_per_tick + 16, PLAYER_TICK_BYTE_BUDGET);
  zsm::Stream stream;
  for (size_t n = 0; n < notes.size(); ++n) {
    note_offsets.push_back(stream.offset());
    const uint8_t r = static_cast<uint8_t>(4 * voice);
    // The pitch goes low byte first: 1181 is 0x049D, so 0x9D, then 0x04.
    stream.psg(r, static_cast<uint8_t>(notes[n])).psg(r + 1, static_cast<uint8_t>(notes[n] >> 8));
    // Set once: later notes change only the pitch, so the voice sounds on between them.
    if (n == 0) stream.psg(r + 3, 0x3F).psg(r + 2, 0xFF);
    for (int t = 0; t < ticks_per_note; ++t) {
      stream.delay(1);
      if (padding_per_tick != 0) stream.pad_to(stream.offset() + padding_per_tick);
    }
  }
  // Volume 0 after the last delay gives the sound an end to measure.
  stream.psg(static_cast<uint8_t>(4 * voice + 2), 0x00).end();
  zsm::Header header;
  header.fm_channel_mask = 0;
  header.psg_channel_mask = static_cast<uint16_t>(1u << voice);
  header.tick_rate = HELD_TICK_RATE;
  file = zsm::build(header, stream);
  seconds = static_cast<double>(notes.size()) * ticks_per_note / HELD_TICK_RATE;
}

HeldNotes two_notes() {
  constexpr uint32_t CHUNK_BYTES = 32768;
  // 60 ticks with 600 padding bytes each put over 36000 bytes before the second note.
  HeldNotes held({1181, 703}, HELD_TICK_RATE, 600);
  EXPECT_GT(held.note_offsets[1], CHUNK_BYTES);
  return held;
}

void expect_notes_heard(const std::vector<double>& left, const HeldNotes& held) {
  ASSERT_GT(left.size(), static_cast<size_t>(AUDIO_RATE));
  Sound sound = find_sound(left);
  double length = sound.end_s - sound.start_s;
  std::printf("sound %.3f s to %.3f s: %.3f s (file: %.3f s)\n", sound.start_s, sound.end_s, length,
              held.seconds);
  EXPECT_NEAR(length, held.seconds, held.seconds * 0.05)
      << "sound from " << sound.start_s << " s to " << sound.end_s;
  double each = held.seconds / static_cast<double>(held.notes.size());
  for (size_t n = 0; n < held.notes.size(); ++n) {
    double from = sound.start_s + each * static_cast<double>(n);
    // Skips 0.1 s at both ends to keep the neighbouring note out; notes must therefore last over
    // 0.2 s.
    double hz = square_wave_hz(left, from + 0.1, from + each - 0.1);
    double want = psg_hz(held.notes[n]);
    std::printf("note %zu at %.3f s: %.2f Hz (file: %.2f Hz)\n", n, from, hz, want);
    EXPECT_NEAR(hz, want, want * 0.01) << "note " << n;
  }
}

}  // namespace dosbox
