// The capture against an independent emulator: one held note on each chip,
// driven through the drivers, rendered by MAME's VGM player as play.sh
// renders a capture (scripts/render.sh), and the pitch
// of each note measured in the sound it made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_paths.h"
#include "card/saa_psg.h"
#include "card/ym2151.h"
#include "paths.h"
#include "sim/card.h"
#include "sim_fixture.h"

namespace {

using sim::Picos;

std::string find_mame() {
  for (const char* p : {"/usr/games/mame", "/usr/bin/mame", "/usr/local/bin/mame"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

std::string run_and_read(const std::string& cmd, const std::string& log) {
  int rc = std::system((cmd + " >" + log + " 2>&1").c_str());
  (void)rc;
  std::ifstream f(log);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<double> mono;  // channels summed
};

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

bool read_wav(const std::string& path, Wav& out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return false;
  uint16_t bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id(b.begin() + at, b.begin() + at + 4);
    uint32_t size = le(b, at + 4, 4);
    size_t body = at + 8;
    if (id == "fmt ") {
      out.channels = static_cast<uint16_t>(le(b, body + 2, 2));
      out.rate = le(b, body + 4, 4);
      bits = static_cast<uint16_t>(le(b, body + 14, 2));
    } else if (id == "data") {
      if (bits != 16 || out.channels == 0) return false;
      size_t end = std::min(b.size(), body + size);
      for (size_t i = body; i + 2 * out.channels <= end; i += 2 * out.channels) {
        double s = 0;
        for (int c = 0; c < out.channels; ++c) {
          s += static_cast<int16_t>(le(b, i + 2 * c, 2));
        }
        out.mono.push_back(s);
      }
    }
    at = body + size + (size & 1);
  }
  return out.rate != 0 && !out.mono.empty();
}

// Pitch of the sound between two moments: rising crossings of the mean, with
// hysteresis, interpolated between samples; 0 when it is silent.
double pitch_hz(const Wav& w, double from_s, double to_s) {
  size_t a = static_cast<size_t>(from_s * w.rate);
  size_t b = std::min(w.mono.size(), static_cast<size_t>(to_s * w.rate));
  if (b <= a + 2) return 0;
  double mean = 0, peak = 0;
  for (size_t i = a; i < b; ++i) mean += w.mono[i];
  mean /= static_cast<double>(b - a);
  for (size_t i = a; i < b; ++i) peak = std::max(peak, std::fabs(w.mono[i] - mean));
  if (peak < 100) return 0;
  const double hyst = peak * 0.25;
  bool low = false;
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    double x0 = w.mono[i - 1] - mean, x1 = w.mono[i] - mean;
    if (x1 < -hyst) low = true;
    if (low && x0 < 0 && x1 >= 0) {
      double t = static_cast<double>(i - 1) + (-x0) / (x1 - x0);
      if (first < 0) {
        first = t;
      } else {
        ++crossings;
      }
      last = t;
      low = false;
    }
  }
  if (crossings < 10) return 0;
  return crossings * static_cast<double>(w.rate) / (last - first);
}

class CaptureMame : public SimTest {
 protected:
  void run_to_s(double s) {
    Picos t = static_cast<Picos>(s * sim::PS_PER_S);
    ASSERT_GT(t, sim::now());
    sim::advance(t - sim::now());
  }
};

// A plain sine: connection 7, only operator M1 audible, full sustain.
void ym_sine_patch(uint8_t ch) {
  ym_write(static_cast<uint8_t>(0x20 + ch), 0xC7);  // both sides, no feedback, connection 7
  ym_write(static_cast<uint8_t>(0x30 + ch), 0x00);  // no key fraction
  ym_write(static_cast<uint8_t>(0x38 + ch), 0x00);  // no modulation
  for (uint8_t slot = 0; slot < 4; ++slot) {
    uint8_t op = static_cast<uint8_t>(slot * 8 + ch);
    ym_write(static_cast<uint8_t>(0x40 + op), 0x01);                     // DT1 0, MUL 1
    ym_write(static_cast<uint8_t>(0x60 + op), slot == 0 ? 0x08 : 0x7F);  // TL
    ym_write(static_cast<uint8_t>(0x80 + op), 0x1F);                     // AR 31
    ym_write(static_cast<uint8_t>(0xA0 + op), 0x00);                     // D1R 0
    ym_write(static_cast<uint8_t>(0xC0 + op), 0x00);                     // D2R 0
    ym_write(static_cast<uint8_t>(0xE0 + op), 0x0F);                     // D1L 0, RR 15
  }
}

TEST_F(CaptureMame, HeldNotesSoundAtTheirPitch) {
  const std::string mame = find_mame();
  if (mame.empty()) GTEST_SKIP() << "mame is not installed";

  const std::string dir = scratch_path("mame");
  std::filesystem::create_directories(dir);

  // The card as the program drives it: YM2151 at 3.579545 MHz, SAA1099s at
  // 7.159 MHz (profile 0).
  ASSERT_EQ(cfg.ym_clock_hz, 3579545u);
  ASSERT_EQ(cfg.saa_clock_hz, 7159090u);
  ym_attach(0x22E, YmClock::mhz3_58);
  saa_attach(0x220, SaaClock::mhz7_16);
  ym_sine_patch(0);
  ym_write(0x28, 0x4A);  // key code: octave 4, note A (440 Hz at 3.579545 MHz)

  run_to_s(0.2);
  ym_write(0x08, 0x78);  // channel 0, all operators on
  run_to_s(1.2);
  ym_write(0x08, 0x00);  // off

  // PSG voice 0 (chip 0, channel 0): word 1181 is 440.0 Hz.
  const uint16_t word = 1181;
  run_to_s(1.5);
  psg_write(0, static_cast<uint8_t>(word));
  psg_write(1, static_cast<uint8_t>(word >> 8));
  psg_write(3, 0x00);  // pulse: the tone generator
  psg_write(2, 0xFF);  // full volume, both sides
  run_to_s(2.5);
  psg_write(2, 0x00);
  run_to_s(3.0);

  const std::string vgm = dir + "/notes.vgm";
  const std::string wav = dir + "/notes.wav";
  ASSERT_TRUE(sim::card_write_vgm(vgm));
  // As play.sh renders a capture.
  std::string cmd = "MAME=" + mame + " bash " + std::string(TALLOP_SOURCE_DIR) +
                    "/scripts/render.sh " + vgm + " " + wav;
  std::string log = run_and_read(cmd, dir + "/render.log");
  Wav w;
  ASSERT_TRUE(read_wav(wav, w)) << "no sound from mame:\n" << log;

  double ym_hz = pitch_hz(w, 0.4, 1.1);
  double saa_hz = pitch_hz(w, 1.7, 2.4);
  std::printf("measured: YM2151 %.2f Hz, SAA1099 %.2f Hz\n", ym_hz, saa_hz);
  EXPECT_NEAR(ym_hz, 440.0, 4.4) << "YM2151 note";
  EXPECT_NEAR(saa_hz, word * 48828.125 / 131072, 4.4) << "SAA1099 note";
  // Each note alone in its window: silence between and after them.
  EXPECT_EQ(pitch_hz(w, 1.3, 1.45), 0) << "the YM2151 note was keyed off";
  EXPECT_EQ(pitch_hz(w, 2.7, 2.95), 0) << "the SAA1099 voice was silenced";
}

}  // namespace
