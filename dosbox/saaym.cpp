/*
 *  The TexElec SAAYM card as a DOSBox 0.74-3 device: two SAA1099s on DOSBox's
 *  own emulation (the one its Game Blaster uses), so the PSG half is heard in
 *  DOSBox's sound output, and a YM2151 modelled by TALLOP's simulated chip
 *  (register file, busy flag, timers A and B, their flags, the IRQ output):
 *  the same class the host programs run on, compiled in from sim/. The
 *  YM2151 makes no sound here; the capture is rendered as the host's is.
 *
 *  Its ports are the card's (hw/saaym.h); its configuration is the
 *  [saaym] section (SAAYM_AddConfigSection, called from dosbox.cpp):
 *
 *    base      none, or one of the eight jumper bases 200-270 (hexadecimal)
 *    irq       0 (jumper off), 2, 3, 5, 7; line 2 arrives as IRQ 9, as on an AT
 *    ymclock   3579545 or 4000000
 *    saaclock  7159090 or 8000000
 *    capture   a host path: every chip write, as VGM, timed by DOSBox's clock
 *    noise     LINE@MS[+MS] ...: another device, for tests, that pulses IRQ
 *              line LINE every MS milliseconds, the first at +MS (one period
 *              in without it), counted from the program's first access to
 *              the card (the host programs' TALLOP_SIM noise)
 *    glitch    LINE@MS[+MS] ...: another device, for tests, whose request on
 *              the master's line LINE goes away before the CPU acknowledges
 *              it: a spurious IRQ 7 where the request would have been taken
 *    wave      a host path: DOSBox's mixed sound, as a WAV file (16-bit
 *              stereo at the mixer's rate), with the card or without it
 *              (base none); the mixer hands over each frame as it mixes it
 *              (dosbox/hook.diff)
 *    unlocked  true: DOSBox starts with its speed unlocked, as its speedlock
 *              key (Alt+F12) unlocks it
 *
 *  The device's exit lines in DOSBox's log count what happened: status
 *  reads, timer overflows, IRQ rises and chip writes; glitches and the
 *  spurious IRQ 7s they made. pic.cpp gains PIC_SpuriousIRQ for the last
 *  (dosbox/hook.diff): DOSBox's own 8259 knows no spurious interrupt.
 *
 *  With nosound=true the mixer mixes rate/1000 frames every emulated
 *  millisecond, so the wave file follows emulated time whatever the host's
 *  pace, unlocked too; with a sound device it varies that count to keep
 *  up with the device, which plays in real time.
 *
 *  This file is TALLOP's; it joins DOSBox's tree through scripts/dosbox-card.sh.
 */

#include "hw/saaym.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../mame/emu.h"
#include "../mame/saa1099.h"
#include "control.h"
#include "dosbox.h"
#include "inout.h"
#include "mixer.h"
#include "pic.h"
#include "saa1099.h"
#include "setup.h"
#include "vgm.h"
#include "ym2151.h"

// DOSBox's speed lock (dosbox.cpp): true while it runs as fast as it can.
extern bool ticksLocked;

namespace {

using sim::Picos;

// The SAA1099 emulation makes one sample every 256 chip clocks: its mixer
// channel runs at that rate, or every pitch would be off.
const uint32_t SAA_CLOCKS_PER_SAMPLE = 256;
const Bitu MIX_CHUNK = 2048;
const uint8_t AT_LINE2_IRQ = 9;
// The bus's lines, and the master 8259's inputs, by number.
const long LAST_BUS_LINE = 15;
const long LAST_MASTER_LINE = 7;

struct Card {
  uint16_t base = 0;
  uint8_t irq = 0;  // DOSBox's IRQ number raised (line 2 is 9); 0: none
  uint32_t ym_clock_hz = 0;
  uint32_t saa_clock_hz = 0;

  sim::Ym2151 ym;
  sim::Saa1099 saa_latch[2];  // what the capture names as the register
  saa1099_device* saa[2] = {nullptr, nullptr};
  uint8_t echo = 0;

  // On the ports the card decodes only: a port it leaves alone is another
  // device's or the empty bus (0xFF), as in a PC. DOSBox gives a port one
  // handler: at 200h the card's SAA1099 select takes the game port's writes.
  IO_WriteHandleObject write_handlers[3];
  IO_ReadHandleObject read_handlers[3];
  MixerObject mixer_object;
  MixerChannel* channel = nullptr;

  std::string capture_path;
  std::vector<sim::ChipWrite> writes;
  Picos last_now = 0;

  // For the line written to DOSBox's log at exit: that the drivers' ready
  // waits met a busy chip, and how often the line rose.
  uint32_t status_reads = 0, busy_reads = 0, timer_overflows = 0, irq_rises = 0;
};

Card* card = nullptr;

// The IRQ lines as a bus: a line is high while any device holds it, so the
// card and another device on its line do not withdraw each other's request.
uint8_t line_holders[16] = {};

void line_level(uint8_t irq, bool high) {
  if (high) {
    if (line_holders[irq]++ == 0) PIC_ActivateIRQ(irq);
  } else if (line_holders[irq] > 0 && --line_holders[irq] == 0) {
    PIC_DeActivateIRQ(irq);
  }
}

uint8_t irq_of_bus_line(long line) {
  return static_cast<uint8_t>(line == 2 ? AT_LINE2_IRQ : line);
}

// ---- Other devices on the lines (noise, glitch), as the host's simulated
// PC has them: LINE@MS[+MS] words, each a device whose events come every
// PERIOD, the first at PHASE (one period in where PHASE is 0 or not given).
// Their time counts from the program's first access to the card, where the
// host's counts from the program's start, so that a test can place an event
// in a window of the card's detection on both; without a card, from
// DOSBox's start ----

// TALLOP_SIM's bounds: a period of at least 0.01 ms, and whole milliseconds
// up to a million.
const double MIN_PERIOD_MS = 0.01;
const unsigned long MAX_WHOLE_MS = 1000000;

struct LineDevice {
  uint8_t irq;  // DOSBox's IRQ number
  float period_ms;
  float phase_ms;
};

bool parse_decimal(const char*& p, unsigned long max, unsigned long& v) {
  const char* start = p;
  for (v = 0; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned long>(*p - '0');
    if (v > max) return false;
  }
  return p != start;
}

// Milliseconds as TALLOP_SIM reads them: a decimal, its fraction optional.
bool parse_ms(const char*& p, double& ms) {
  unsigned long whole = 0;
  bool has_whole = *p >= '0' && *p <= '9';
  if (has_whole && !parse_decimal(p, MAX_WHOLE_MS, whole)) return false;
  if (!has_whole && (*p != '.' || p[1] < '0' || p[1] > '9')) return false;
  ms = static_cast<double>(whole);
  if (*p == '.') {
    double scale = 1;
    for (++p; *p >= '0' && *p <= '9'; ++p) ms += (*p - '0') * (scale /= 10);
  }
  return true;
}

// The words of setting name, lines 0 to max_line, each line as irq_of makes
// it DOSBox's IRQ; none at all when a word is wrong, which the log says.
std::vector<LineDevice> parse_line_devices(const char* name, const char* words, long max_line,
                                           uint8_t (*irq_of)(long)) {
  std::vector<LineDevice> devices;
  for (const char* p = words; *p;) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    const char* word = p;
    unsigned long line = 0;
    double period = 0, phase = 0;
    bool ok = parse_decimal(p, static_cast<unsigned long>(max_line), line) && *p == '@' &&
              parse_ms(++p, period) && (*p != '+' || parse_ms(++p, phase)) &&
              (!*p || *p == ' ' || *p == ',') && period >= MIN_PERIOD_MS;
    if (!ok) {
      LOG_MSG(
          "SAAYM: %s takes LINE@MS[+MS] words (line 0-%ld, a period of at least %g ms, the "
          "first event's time): %s",
          name, max_line, MIN_PERIOD_MS, word);
      return {};
    }
    devices.push_back(LineDevice{irq_of(static_cast<long>(line)), static_cast<float>(period),
                                 static_cast<float>(phase)});
  }
  return devices;
}

float first_event_ms(const LineDevice& d) {
  return d.phase_ms > 0 ? d.phase_ms : d.period_ms;
}

// noise: a pulse at each event, held for half the period, at most 1 ms.
struct Noise {
  LineDevice device;
  bool high;
};
std::vector<Noise> noises;

void noise_event(Bitu i) {
  Noise& n = noises[i];
  n.high = !n.high;
  line_level(n.device.irq, n.high);
  float width = std::min(n.device.period_ms / 2, 1.0f);
  PIC_AddEvent(noise_event, n.high ? width : n.device.period_ms - width, i);
}

// glitch: at each event a request on the master's line that is gone before
// the CPU acknowledges it.
std::vector<LineDevice> glitches;
uint32_t glitch_count = 0, spurious_count = 0;

void glitch_event(Bitu i) {
  const LineDevice& g = glitches[i];
  ++glitch_count;
  // On a line another device holds high the request makes no edge.
  if (line_holders[g.irq] == 0 && PIC_SpuriousIRQ(g.irq)) ++spurious_count;
  PIC_AddEvent(glitch_event, g.period_ms, i);
}

bool line_devices_armed = false;

uint8_t irq_of_master_line(long line) {
  return static_cast<uint8_t>(line);
}

void line_devices_start(Section_prop* s) {
  noises.clear();
  for (const LineDevice& d :
       parse_line_devices("noise", s->Get_string("noise"), LAST_BUS_LINE, irq_of_bus_line))
    noises.push_back(Noise{d, false});
  glitches =
      parse_line_devices("glitch", s->Get_string("glitch"), LAST_MASTER_LINE, irq_of_master_line);
  glitch_count = spurious_count = 0;
  line_devices_armed = false;
}

// The devices' time starts now.
void arm_line_devices() {
  line_devices_armed = true;
  for (size_t i = 0; i < noises.size(); ++i)
    PIC_AddEvent(noise_event, first_event_ms(noises[i].device), static_cast<Bitu>(i));
  for (size_t i = 0; i < glitches.size(); ++i)
    PIC_AddEvent(glitch_event, first_event_ms(glitches[i]), static_cast<Bitu>(i));
}

void line_devices_stop(Section*) {
  if (!glitches.empty()) {
    LOG_MSG("SAAYM: %u glitches (%u spurious IRQ 7s)", glitch_count, spurious_count);
  }
  PIC_RemoveEvents(noise_event);
  PIC_RemoveEvents(glitch_event);
  for (Noise& n : noises) {
    if (n.high) line_level(n.device.irq, false);
  }
  noises.clear();
  glitches.clear();
}

// DOSBox's emulated time, to the cycle, as the chip counts it: whole
// milliseconds and the cycles done of the present one. Never backwards, even
// where the cycle count per millisecond changes within one (cycles=auto).
Picos now() {
  Bits done = PIC_TickIndexND();
  if (done < 0) done = 0;
  Picos t = static_cast<Picos>(PIC_Ticks) * sim::PS_PER_MS;
  if (CPU_CycleMax > 0)
    t += sim::muldiv(static_cast<uint64_t>(done), sim::PS_PER_MS,
                     static_cast<uint64_t>(CPU_CycleMax));
  if (t < card->last_now) t = card->last_now;
  card->last_now = t;
  return t;
}

// ---- The YM2151's hooks: DOSBox's event queue keeps its timers, its PIC
// takes the IRQ output ----

void ym_timer_event(Bitu which) {
  if (!card) return;
  ++card->timer_overflows;
  card->ym.timer_expired(static_cast<int>(which));
}

void ym_set_timer(void*, int which, Picos at) {
  PIC_RemoveSpecificEvents(ym_timer_event, static_cast<Bitu>(which));
  if (at == sim::Ym2151::NEVER) return;
  // The chip keeps each overflow's time in its own clocks: an event a
  // fraction of a cycle off does not add up.
  Picos t = now();
  double delay_ms = at > t ? static_cast<double>(at - t) / sim::PS_PER_MS : 0.0;
  PIC_AddEvent(ym_timer_event, static_cast<float>(delay_ms), static_cast<Bitu>(which));
}

// DOSBox's 8259 latches a request when a line is activated and drops it when
// the line is deactivated before the CPU took it: the edge-triggered
// behaviour of the real one.
void ym_irq(void*, bool high) {
  if (!card || !card->irq) return;
  if (high) ++card->irq_rises;
  line_level(card->irq, high);
}

void ym_wrote(void*, Picos at, uint8_t reg, uint8_t value) {
  card->writes.push_back(sim::ChipWrite{at, sim::Chip::ym2151, reg, value});
}

// ---- Ports ----

void card_write(Bitu port, Bitu val, Bitu) {
  Card& c = *card;
  if (!line_devices_armed) arm_line_devices();
  uint8_t v = static_cast<uint8_t>(val);
  switch (static_cast<uint8_t>(port - c.base)) {
    case CARD_SAA0_DATA:
    case CARD_SAA1_DATA: {
      int chip = static_cast<int>(port - c.base) / CARD_SAA_CHIP_STRIDE;
      if (c.channel && !c.channel->enabled) c.channel->Enable(true);
      c.saa[chip]->data_w(0, 0, v);
      uint8_t reg = c.saa_latch[chip].write_data(v);
      c.writes.push_back(sim::ChipWrite{now(), chip ? sim::Chip::saa1 : sim::Chip::saa0, reg, v});
      break;
    }
    case CARD_SAA0_SELECT:
    case CARD_SAA1_SELECT: {
      int chip = static_cast<int>(port - c.base) / CARD_SAA_CHIP_STRIDE;
      c.saa_latch[chip].write_address(v);
      c.saa[chip]->control_w(0, 0, v);
      break;
    }
    case CARD_ECHO_WRITE:
      c.echo = v;
      break;
    case CARD_YM_ADDRESS:
      c.ym.write_address(v);
      break;
    case CARD_YM_DATA:
      c.ym.write_data(v, now());
      break;
    default:
      break;
  }
}

Bitu card_read(Bitu port, Bitu) {
  Card& c = *card;
  if (!line_devices_armed) arm_line_devices();
  switch (static_cast<uint8_t>(port - c.base)) {
    case CARD_ID:
      return CARD_ID_BYTE;
    case CARD_ECHO_READ:
      return c.echo;
    case CARD_YM_DATA: {
      uint8_t status = c.ym.read_status(now());
      ++c.status_reads;
      if (status & YM_STATUS_BUSY) ++c.busy_reads;
      return status;
    }
    default:
      return ISA_EMPTY_BUS;
  }
}

// ---- Sound: the SAA1099 pair, mixed ----

void card_mix(Bitu len) {
  if (!card || !card->channel) return;
  while (len > 0) {
    Bitu n = std::min(len, MIX_CHUNK);
    Bit32s result[MIX_CHUNK][2];
    Bit16s work[2][MIX_CHUNK];
    Bit16s* buffers[2] = {work[0], work[1]};
    device_sound_interface::sound_stream stream;
    for (int chip = 0; chip < 2; ++chip) {
      card->saa[chip]->sound_stream_update(stream, 0, buffers, static_cast<int>(n));
      for (Bitu i = 0; i < n; ++i) {
        result[i][0] = (chip ? result[i][0] : 0) + work[0][i];
        result[i][1] = (chip ? result[i][1] : 0) + work[1][i];
      }
    }
    card->channel->AddSamples_s32(n, result[0]);
    len -= n;
  }
}

// ---- The recording of DOSBox's mix (wave) ----

// A RIFF WAVE file of 16-bit PCM frames, two channels: its header, its
// sizes written when the recording ends.
const uint16_t WAV_PCM = 1;
const uint16_t WAV_CHANNELS = 2;
const uint16_t WAV_BITS = 16;
const uint32_t WAV_FRAME_BYTES = WAV_CHANNELS * WAV_BITS / 8;
const size_t WAV_HEADER_BYTES = 44;

struct Recording {
  std::FILE* file = nullptr;
  std::string path;
  uint32_t rate = 0;
  uint64_t frames = 0;
};
Recording recording;

void put_le(uint8_t* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void wav_header(uint8_t (&h)[WAV_HEADER_BYTES], uint32_t rate, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, static_cast<uint32_t>(WAV_HEADER_BYTES - 8) + data_bytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, WAV_PCM, 2);
  put_le(h + 22, WAV_CHANNELS, 2);
  put_le(h + 24, rate, 4);
  put_le(h + 28, rate * WAV_FRAME_BYTES, 4);
  put_le(h + 32, WAV_FRAME_BYTES, 2);
  put_le(h + 34, WAV_BITS, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
}

void recording_stop(Section*) {
  Recording& r = recording;
  if (!r.file) return;
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, r.rate, static_cast<uint32_t>(r.frames * WAV_FRAME_BYTES));
  bool ok = std::fseek(r.file, 0, SEEK_SET) == 0 &&
            std::fwrite(header, 1, sizeof header, r.file) == sizeof header;
  ok = std::fclose(r.file) == 0 && ok;
  r.file = nullptr;
  if (ok) {
    LOG_MSG("SAAYM: %llu frames of sound at %u Hz to %s", static_cast<unsigned long long>(r.frames),
            r.rate, r.path.c_str());
  } else {
    LOG_MSG("SAAYM: cannot write the sound to %s", r.path.c_str());
  }
}

// The rate until the mixer's first frames say it: the one configured.
void recording_start(const char* path) {
  recording_stop(nullptr);
  recording = Recording();
  if (!*path) return;
  recording.path = path;
  Section_prop* mixer = static_cast<Section_prop*>(control->GetSection("mixer"));
  recording.rate = static_cast<uint32_t>(mixer->Get_int("rate"));
  recording.file = std::fopen(path, "wb");
  uint8_t header[WAV_HEADER_BYTES];
  wav_header(header, recording.rate, 0);
  if (!recording.file || std::fwrite(header, 1, sizeof header, recording.file) != sizeof header) {
    LOG_MSG("SAAYM: cannot write the sound to %s", path);
    if (recording.file) std::fclose(recording.file);
    recording.file = nullptr;
  }
}

// ---- Life ----

void card_destroy(Section*) {
  if (!card) return;
  Card* c = card;
  LOG_MSG(
      "SAAYM: %u YM2151 status reads (%u busy), %u timer overflows, %u IRQ rises, "
      "%u chip writes",
      c->status_reads, c->busy_reads, c->timer_overflows, c->irq_rises,
      static_cast<unsigned>(c->writes.size()));
  PIC_RemoveEvents(ym_timer_event);
  if (c->irq && c->ym.irq_high()) line_level(c->irq, false);
  if (!c->capture_path.empty()) {
    // From the card's first write: DOSBox's own start takes an emulated
    // time that has nothing to do with the music.
    Picos origin = c->writes.empty() ? 0 : c->writes.front().at;
    Picos end = std::max(now(), origin);
    for (sim::ChipWrite& w : c->writes) w.at -= origin;
    std::vector<uint8_t> bytes =
        sim::vgm_encode(c->writes, end - origin, c->ym_clock_hz, c->saa_clock_hz);
    if (!sim::vgm_save(c->capture_path, bytes))
      LOG_MSG("SAAYM: cannot write the capture to %s", c->capture_path.c_str());
  }
  delete c->saa[0];
  delete c->saa[1];
  card = nullptr;
  delete c;  // the port handlers and the mixer channel take themselves off
}

bool parse_base(const char* text, uint16_t& base) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  if (!*text || *end) return false;
  for (uint16_t b : CARD_BASES) {
    if (v == b) {
      base = b;
      return true;
    }
  }
  return false;
}

void card_init(Section* sec) {
  Section_prop* s = static_cast<Section_prop*>(sec);
  // Whatever the card: the device's times, its line devices', the
  // capture's and the wave file's (with nosound=true) are DOSBox's emulated
  // clock, which the lock only paces to the host's. With fixed cycles a run
  // is the same either way; only the sound DOSBox plays needs the pace.
  // DOSBox's own init, which locks it, comes first (the [dosbox] section).
  if (s->Get_bool("unlocked")) {
    ticksLocked = true;
    LOG_MSG("SAAYM: speed unlocked");
  }
  std::fill(std::begin(line_holders), std::end(line_holders), 0);
  line_devices_start(s);
  sec->AddDestroyFunction(&line_devices_stop, true);
  recording_start(s->Get_string("wave"));
  sec->AddDestroyFunction(&recording_stop, true);
  const char* base_text = s->Get_string("base");
  uint16_t base = 0;
  if (!strcasecmp(base_text, "none")) {
    arm_line_devices();
    return;
  }
  if (!parse_base(base_text, base)) {
    LOG_MSG("SAAYM: base %s is none of the card's (200-270); no card", base_text);
    arm_line_devices();
    return;
  }
  card = new Card();
  Card& c = *card;
  c.base = base;
  int line = s->Get_int("irq");
  c.irq = irq_of_bus_line(line);
  c.ym_clock_hz = static_cast<uint32_t>(s->Get_int("ymclock"));
  c.saa_clock_hz = static_cast<uint32_t>(s->Get_int("saaclock"));
  c.capture_path = s->Get_string("capture");

  sim::Ym2151::Hooks hooks;
  hooks.irq = ym_irq;
  hooks.wrote = ym_wrote;
  hooks.set_timer = ym_set_timer;
  c.ym = sim::Ym2151(c.ym_clock_hz, hooks);
  c.ym.reset();

  machine_config config;
  for (saa1099_device*& chip : c.saa) {
    chip = new saa1099_device(config, "", 0, c.saa_clock_hz);
    chip->device_start();
  }
  c.channel = c.mixer_object.Install(card_mix, c.saa_clock_hz / SAA_CLOCKS_PER_SAMPLE, "SAAYM");
  if (c.channel) c.channel->Enable(true);

  c.write_handlers[0].Install(c.base + CARD_SAA0_DATA, card_write, IO_MB,
                              CARD_SAA1_SELECT - CARD_SAA0_DATA + 1);
  c.write_handlers[1].Install(c.base + CARD_ECHO_WRITE, card_write, IO_MB, 1);
  c.write_handlers[2].Install(c.base + CARD_YM_ADDRESS, card_write, IO_MB,
                              CARD_YM_DATA - CARD_YM_ADDRESS + 1);
  c.read_handlers[0].Install(c.base + CARD_ID, card_read, IO_MB, 1);
  c.read_handlers[1].Install(c.base + CARD_ECHO_READ, card_read, IO_MB, 1);
  c.read_handlers[2].Install(c.base + CARD_YM_DATA, card_read, IO_MB, 1);
  LOG_MSG("SAAYM: base %03X, IRQ line %d, YM2151 at %u Hz, SAA1099s at %u Hz%s%s", c.base, line,
          c.ym_clock_hz, c.saa_clock_hz, c.capture_path.empty() ? "" : ", capture to ",
          c.capture_path.c_str());
  sec->AddDestroyFunction(&card_destroy, true);
}

}  // namespace

bool SAAYM_Recording() {
  return recording.file != nullptr;
}

void SAAYM_Record(Bitu rate, Bitu frames, const Bit16s* stereo) {
  Recording& r = recording;
  if (!r.file) return;
  r.rate = static_cast<uint32_t>(rate);
  uint8_t bytes[WAV_FRAME_BYTES * 1024];
  for (Bitu done = 0; done < frames;) {
    Bitu n = std::min<Bitu>(frames - done, sizeof bytes / WAV_FRAME_BYTES);
    for (Bitu i = 0; i < n * WAV_CHANNELS; ++i)
      put_le(bytes + 2 * i, static_cast<uint16_t>(stereo[WAV_CHANNELS * done + i]), 2);
    if (std::fwrite(bytes, WAV_FRAME_BYTES, n, r.file) != n) {
      LOG_MSG("SAAYM: cannot write the sound to %s", r.path.c_str());
      std::fclose(r.file);
      r.file = nullptr;
      return;
    }
    done += n;
    r.frames += n;
  }
}

void SAAYM_AddConfigSection(Config* conf) {
  Section_prop* s = conf->AddSection_prop("saaym", &card_init, true);
  Prop_string* ps = s->Add_string("base", Property::Changeable::WhenIdle, "none");
  ps->Set_help(
      "The TexElec SAAYM card's base port (hexadecimal, 200-270 in steps of 10), "
      "or none for no card.");
  const char* lines[] = {"0", "2", "3", "5", "7", 0};
  Prop_int* pi = s->Add_int("irq", Property::Changeable::WhenIdle, 5);
  pi->Set_values(lines);
  pi->Set_help("The card's IRQ line, 0 for the jumper off; line 2 arrives as IRQ 9.");
  const char* ym_clocks[] = {"3579545", "4000000", 0};
  pi = s->Add_int("ymclock", Property::Changeable::WhenIdle, CARD_YM_CLOCK_3_58MHZ_HZ);
  pi->Set_values(ym_clocks);
  pi->Set_help("The YM2151's clock in Hz.");
  const char* saa_clocks[] = {"7159090", "8000000", 0};
  pi = s->Add_int("saaclock", Property::Changeable::WhenIdle, CARD_SAA_CLOCK_7_16MHZ_HZ);
  pi->Set_values(saa_clocks);
  pi->Set_help("The SAA1099s' clock in Hz.");
  ps = s->Add_string("capture", Property::Changeable::WhenIdle, "");
  ps->Set_help(
      "A file on the host that receives every write the card's chips get, as VGM "
      "(written when DOSBox ends).");
  ps = s->Add_string("noise", Property::Changeable::WhenIdle, "");
  ps->Set_help(
      "For tests: LINE@MS[+MS] words, each another device that pulses IRQ line LINE (0-15; 2 is "
      "the bus's line 2, IRQ 9) every MS milliseconds, the first at +MS (one period in without "
      "it), counted from the program's first access to the card (without a card, from the "
      "start).");
  ps = s->Add_string("glitch", Property::Changeable::WhenIdle, "");
  ps->Set_help(
      "For tests: LINE@MS[+MS] words, each another device whose request on the master 8259's "
      "line LINE (0-7; 2 is its input from the second 8259) goes away before the CPU acknowledges "
      "it, at the times noise's would come: where the request would have been taken, the CPU "
      "takes a spurious IRQ 7 (IRQ 7's vector, nothing in service).");
  ps = s->Add_string("wave", Property::Changeable::WhenIdle, "");
  ps->Set_help(
      "A file on the host that receives DOSBox's mixed sound as WAV (16-bit stereo at the "
      "mixer's rate), with the card or without it. With nosound=true it is in emulated time, "
      "whatever the host's pace.");
  Prop_bool* pb = s->Add_bool("unlocked", Property::Changeable::WhenIdle, false);
  pb->Set_help(
      "Start with the speed unlocked, as the speedlock key (Alt+F12) unlocks it: DOSBox runs as "
      "fast as it can, its emulated time no longer paced to the host's. The card's times, its "
      "capture and the wave file with nosound=true are the emulated ones (with fixed cycles the "
      "same as at the paced speed); the sound DOSBox plays is not.");
}
