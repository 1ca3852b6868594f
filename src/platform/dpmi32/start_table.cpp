// The startup's decision table and refusal texts, computed at compile time
// from start_decision.h and laid out as data the 16-bit startup reads.
#include "start_decision.h"

namespace dpmi_start {

struct Table {
  uint8_t path[DPMI_FACT_COMBINATIONS];
  constexpr Table() : path{} {
    for (unsigned i = 0; i < DPMI_FACT_COMBINATIONS; ++i)
      path[i] = static_cast<uint8_t>(decide(facts_of_index(i)));
  }
};

}  // namespace dpmi_start

extern "C" {
// Indexed by the DPMI_FACT_* bits.
extern const dpmi_start::Table dpmi_start_table;
constexpr dpmi_start::Table dpmi_start_table{};

// Indexed by the outcome; 32-bit pointers, which the startup reads as 16-bit
// offsets (the image is one segment).
extern const char* const dpmi_start_texts[DPMI_START_OUTCOMES];
const char* const dpmi_start_texts[DPMI_START_OUTCOMES] = {
    "",
    "",
    dpmi_start::refusal_text(dpmi_start::Path::RefuseCpu),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseV86),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseHost16),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseMemory),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseA20),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseDosMemory),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseSwitch),
    dpmi_start::refusal_text(dpmi_start::Path::RefuseEmsMemory),
};
}
