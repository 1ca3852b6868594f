// Placeholder until the card model lands.
#include "card.h"

namespace sim {
void card_reset(const Config&) {}
void card_finish() {}
}  // namespace sim
