/*
 * Holds the record of one run in variables shared by the whole file: the note functions add to it
 * or overwrite it while recording is on, and the accessors return references to it, not copies.
 * record_start empties and refills it; record_stop turns recording off but leaves the data, so it
 * can be read until the next record_start clears it.
 */
#include "record.h"

#include "card/psg_choices.h"

namespace report {

namespace {

bool on = false;
std::vector<Ask> recorded;
std::vector<TickCall> calls;
std::vector<Extension> extension_calls;
PcmFacts pcm;
RunRecord run;
uint8_t channels[PSG_VOICES];

}  // namespace

void note(Target target, uint8_t reg, uint8_t value) {
  if (on) recorded.push_back(Ask{sim::now(), target, reg, value});
}

void note_ticks(TickCall call) {
  call.end = sim::now();
  if (on) calls.push_back(call);
}

const std::vector<TickCall>& tick_calls() {
  return calls;
}

void note_extension(uint8_t channel, const uint8_t* data, uint8_t length) {
  // The bytes are copied into the record, so the caller may reuse its buffer afterwards.
  if (on) extension_calls.push_back(Extension{sim::now(), channel, {data, data + length}});
}

const std::vector<Extension>& extensions() {
  return extension_calls;
}

void note_pcm(const PcmFacts& facts) {
  if (on) pcm = facts;
}

bool pcm_noted() {
  return pcm.read;
}

const PcmFacts& pcm_facts() {
  return pcm;
}

void note_card_found(uint16_t base_port, uint8_t irq) {
  if (!on) return;
  run.card_noted = true;
  run.card_port = base_port;
  run.card_irq = irq;
}

void note_header(uint16_t tick_rate, uint32_t loop_offset) {
  if (!on) return;
  run.header_noted = true;
  run.header = HeaderFacts{tick_rate, loop_offset};
}

void note_tick_source(uint8_t source, uint16_t rate_hz) {
  if (!on) return;
  run.tick_source = source;
  run.tick_rate_hz = rate_hz;
}

const RunRecord& run_record() {
  return run;
}

void note_channel(uint8_t voice, uint8_t channel) {
  // An unchanged channel adds no entry, and the range check keeps voice inside the array.
  if (!on || voice >= PSG_VOICES || channels[voice] == channel) return;
  channels[voice] = channel;
  recorded.push_back(Ask{sim::now(), Target::channel, voice, channel});
}

void record_start() {
  recorded.clear();
  calls.clear();
  extension_calls.clear();
  pcm = PcmFacts{};
  run = RunRecord{};
  // Read after the reset above, which would otherwise wipe it.
  run.saaym = saaym_setting();
  // A long song asks some hundred thousand writes; growing the record in
  // the middle of a tick would only cost time on the host.
  recorded.reserve(1 << 16);
  calls.reserve(1 << 14);
  // Starts from the fixed mapping, so a voice first put on its own channel makes no entry.
  for (uint8_t v = 0; v < PSG_VOICES; ++v) channels[v] = v < PSG_VOICES_DRIVEN ? v : NO_CHANNEL;
  hear_driver();
  sim::interrupt_log_start();
  on = true;
}

void record_stop() {
  on = false;
  sim::interrupt_log_stop();
}

bool recording() {
  return on;
}

const std::vector<Ask>& asks() {
  return recorded;
}

}  // namespace report
