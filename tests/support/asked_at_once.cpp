/*
 * Replays the recorded PSG volume writes in time order and counts the sounding voices at the end
 * of each tick call. Volumes are kept from one call to the next, so a held voice counts until it
 * is silenced.
 */
#include "asked_at_once.h"

#include <cstdint>

#include "card/psg_choices.h"
#include "hw/vera.h"
#include "report/record.h"

std::vector<std::pair<sim::Picos, int>> asking_per_tick() {
  std::vector<std::pair<sim::Picos, int>> out;
  uint8_t volume[PSG_VOICES] = {};
  const std::vector<report::Ask>& asks = report::asks();
  size_t i = 0;
  for (const report::TickCall& call : report::tick_calls()) {
    // Both lists are walked once, so each must be in time order.
    for (; i < asks.size() && asks[i].at <= call.end; ++i) {
      const report::Ask& a = asks[i];
      if (a.target == report::Target::psg && a.reg % PSG_REGS_PER_VOICE == PSG_VOLUME) {
        volume[a.reg / PSG_REGS_PER_VOICE % PSG_VOICES] = a.value;
      }
    }
    int n = 0;
    for (uint8_t v : volume) n += saa_amplitude_for(v) != 0;
    out.push_back({call.at, n});
  }
  return out;
}
