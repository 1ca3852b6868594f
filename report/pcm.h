// The parts of a file the card does not play at all: the PCM (the file's
// PCM block, music/pcm_block.h, and the commands of extension channel 0 as
// the player read them) and the data of the other extension channels.
//
// Channel 0 is read as the file's machine plays it: one sample at a time.
// A start (register 2) ends the sample before it and plays its instrument
// from its first byte; a one-shot instrument plays its bytes in the file
// once, a looped one (whose loop point lies within them) for ever. It
// sounds until the next start, a FIFO reset (control bit 7), its end or the
// song's; the rate (register 1, 0-128: VERA_CLOCK_HZ / VERA_AUDIO_DIVIDER x
// rate / 128 frames a second, values above 128 taken as 128) sets how fast
// its frames go by, and while the rate or the volume (control bits 0-3) is
// 0 it sounds nothing (a one-shot one stands still at rate 0). A frame is
// the instrument's geometry's bytes. Until the stream sets them, the rate
// and the volume are taken at their highest. All the commands of one tick
// count at its start, as the other asks do.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"

namespace report {

// moments: the moment each extension command counts at; song_end: when the
// song's last tick ended.
PcmFigures pcm_figures(const PcmFacts& facts, const std::vector<Extension>& extensions,
                       const std::vector<sim::Picos>& moments, sim::Picos song_end);

// Each channel's commands and data bytes.
void tally_extensions(const std::vector<Extension>& extensions,
                      ExtensionTally (&out)[ZSM_EXT_CHANNELS]);

// Whether the report has anything to say of the PCM: a block, or a command
// on channel 0.
bool has_pcm(const Analysis& a);
// Whether channels 1-3 carry any command.
bool has_other_extensions(const Analysis& a);

// The summary's lines, empty where there is nothing to say.
std::string pcm_line(const Analysis& a);
std::string extension_line(const Analysis& a);
// What is wrong with the PCM block, for people; empty for a whole one or
// none.
std::string pcm_damage_text(const PcmFigures& p);

// Words for the page and the JSON.
const char* pcm_end_word(PcmEnd e);
std::string pcm_geometry_words(uint8_t geometry);
// A start for people: "instrument 1 (16-bit stereo, looped), rate 128 (48.8
// kHz), volume 15 of 15", its parts joined by between.
std::string pcm_start_words(const PcmStart& s, const char* between = ", ");
// Frames a second at a rate.
double pcm_rate_hz(uint8_t rate);
const char* extension_channel_name(int channel);

// The JSON fields "pcm" and "extensions", each with a comma before it,
// where there is something to say; empty otherwise.
std::string pcm_json(const Analysis& a);

}  // namespace report
