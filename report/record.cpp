#include "record.h"

namespace report {

namespace {

bool on = false;
std::vector<Ask> recorded;

}  // namespace

void note(Target target, uint8_t reg, uint8_t value) {
  if (on) recorded.push_back(Ask{sim::now(), target, reg, value});
}

void note_channel(uint8_t channel) {
  if (on && !recorded.empty()) recorded.back().channel = channel;
}

void record_start() {
  recorded.clear();
  // A long song asks some hundred thousand writes; growing the record in
  // the middle of a tick would only cost time on the host.
  recorded.reserve(1 << 16);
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
