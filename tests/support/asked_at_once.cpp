#include "asked_at_once.h"

#include <cstdint>

#include "card/saa_psg.h"
#include "card/saa_volume.h"
#include "report/record.h"

namespace {

// The VERA PSG's registers: four a voice, the third its volume.
constexpr uint8_t PSG_REGS_PER_VOICE = 4;
constexpr uint8_t PSG_REG_VOLUME = 2;

}  // namespace

std::vector<std::pair<sim::Picos, int>> asking_per_tick() {
  std::vector<std::pair<sim::Picos, int>> out;
  uint8_t volume[PSG_VOICES] = {};
  const std::vector<report::Ask>& asks = report::asks();
  size_t i = 0;
  for (const report::TickCall& call : report::tick_calls()) {
    for (; i < asks.size() && asks[i].at <= call.end; ++i) {
      const report::Ask& a = asks[i];
      if (a.target == report::Target::psg && a.reg % PSG_REGS_PER_VOICE == PSG_REG_VOLUME) {
        volume[a.reg / PSG_REGS_PER_VOICE % PSG_VOICES] = a.value;
      }
    }
    int n = 0;
    for (uint8_t v : volume) n += saa_amplitude_for(v) != 0;
    out.push_back({call.at, n});
  }
  return out;
}
