#include "record.h"

namespace report {

namespace {

bool on = false;
std::vector<Ask> recorded;

void note(Target target, uint8_t reg, uint8_t value) {
  if (on) recorded.push_back(Ask{sim::now(), target, reg, value});
}

}  // namespace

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

// The redirected handlers, by their mangled names (void f(uint8_t,
// uint8_t)). The player calls them through pointers that tallop.cpp takes,
// so every call it makes passes here once the link redirects those
// references; nothing is recorded while recording is off.
extern "C" {
void __real__Z15ym_stream_writehh(uint8_t reg, uint8_t value);
void __real__Z9psg_writehh(uint8_t reg, uint8_t value);

void __wrap__Z15ym_stream_writehh(uint8_t reg, uint8_t value) {
  report::note(report::Target::ym2151, reg, value);
  __real__Z15ym_stream_writehh(reg, value);
}

void __wrap__Z9psg_writehh(uint8_t reg, uint8_t value) {
  report::note(report::Target::psg, reg, value);
  __real__Z9psg_writehh(reg, value);
}
}
