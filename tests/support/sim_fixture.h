// A fresh simulated machine for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/pc.h"

// Brings up the machine in SetUp; tests that need other settings change cfg
// and call boot() again. At TearDown nothing is checked: tests that care call
// expect_clean_machine().
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = sim::Config{};
    cfg.speed = sim::Speed::max;
    boot();
  }
  void boot() { sim::reset(cfg); }
  // Runs the clock for ms milliseconds of virtual time, serving interrupts.
  void run_ms(uint64_t ms) { sim::advance(ms * sim::PS_PER_MS); }
  void expect_clean_machine() {
    for (const std::string& p : sim::end_of_run_problems()) ADD_FAILURE() << p;
  }

  sim::Config cfg;
};
