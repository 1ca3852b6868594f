// What the card makes of a file's music: the stream's asks (record.h) set
// beside what the card's chips received (the capture) in the same run, voice
// by voice, with the ticks from the tick handlers' calls and the machine's
// interrupt log (ticks.h), and the PCM and other extension data the card
// does not play at all (pcm.h).
//
// The asks are read as the VERA PSG and the YM2151 define their registers
// (hw/vera.h: frequency word, sides and volume, waveform and pulse
// width; hw/ym2151.h: key on/off, key code and key fraction), and the
// capture as the SAA1099 defines its own (hw/saa1099.h: amplitude nibbles,
// tone, octave, tone and noise enables, noise rates, sound on), each pitch
// by its chip's law. PSG voices 0-5 are chip 0's channels 0-5, voices 6-11
// chip 1's, voices 12-15 have none (the driver's fixed mapping,
// card/psg_choices.h); with shared channels (SAAYM's V1) a voice is on the
// channel the driver said it moved it to.
//
// The state of every voice is taken once per tick: all the writes of one
// tick (one run of the tick handler) count as made at its start, so that a
// frequency written as two bytes is never seen half written. Writes outside
// any tick (the chips brought up and silenced) are taken together when they
// come within 200 us of each other.
//
// A note starts when a voice becomes audible, or when its pitch moves by a
// semitone or more from one tick to the next while it stays audible (a slide
// or a vibrato moves it less far per tick). It ends when the voice falls
// silent or the next note starts. A PSG voice is audible while its volume,
// one of its sides and its frequency word are not 0; a YM2151 channel while
// any of its operators is keyed on; an SAA1099 channel while the chip's sound
// is on, its amplitude is not 0 and its tone or noise is enabled.
//
// What the card makes of each asked stretch of sound comes from the two side
// by side: the card sounds nothing (dropped: the voice has no channel; silent:
// the channel is there but silent, as a volume too low for the SAA1099's
// amplitude steps leaves it); it sounds another pitch (more than a quarter
// tone away: a note below or above what the SAA1099 can sound, clamped); it
// sounds a square wave for another waveform or pulse width; it sounds noise
// at the SAA1099's own rate. Merged volume steps are asked volume changes of
// a sounding voice that leave the card's amplitude as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw/saaym.h"
#include "hw/zsm.h"
#include "record.h"
#include "sim/pc.h"
#include "sim/vgm.h"

namespace report {

// What the card makes of a stretch of asked sound (bits of Piece::flags and
// Note::flags).
enum : uint16_t {
  LOST_DROPPED = 1,       // the voice has no channel on the card
  LOST_SILENT = 2,        // the channel is silent (for a note: all along)
  CHANGED_LOW = 4,        // asked lower than the card sounds it (clamped up)
  CHANGED_HIGH = 8,       // asked higher than the card sounds it (clamped down)
  CHANGED_WAVEFORM = 16,  // sawtooth or triangle sounded as a square wave (or noise as a tone)
  CHANGED_PULSE = 32,     // a pulse width other than 50 %, sounded at 50 %
  CHANGED_NOISE = 64,     // noise, sounded as the SAA1099's noise at its own rate
};

constexpr uint8_t NO_SHAPE = 0xFF;

// A level (0-1) as the chips step it: PSG volume / 63, SAA1099 amplitude
// / 15, PCM volume / 15, FM 1 / 1. Two bytes where a double takes eight: a
// long song's pieces number hundreds of thousands.
struct Level {
  uint8_t step = 0;
  uint8_t scale = 1;
  double value() const { return step / static_cast<double>(scale); }
  // The same level: the same value, whatever the scales.
  bool operator==(const Level& o) const { return step * o.scale == o.step * scale; }
};

// A stretch of one voice's sound with nothing in it changing more than a
// cent: what the file asks, or what the card plays.
struct Piece {
  sim::Picos from = 0;
  sim::Picos to = 0;
  double hz = 0;
  Level loudness;  // level(): 0-1
  bool noise = false;
  // Asked PSG pieces: the waveform register (bits 6-7 waveform, 0-5 pulse
  // width); NO_SHAPE for the others.
  uint8_t shape = NO_SHAPE;
  uint16_t flags = 0;  // asked pieces: what the card makes of it
  double level() const { return loudness.value(); }
};

struct Note {
  sim::Picos from = 0;
  sim::Picos to = 0;
  double hz = 0;         // asked, at its start
  uint16_t flags = 0;    // everything any part of it met
  double played_hz = 0;  // for a clamped note: what the card sounded instead
};

// Notes and seconds of asked sound that met one of the changes.
struct Tally {
  uint32_t notes = 0;
  double seconds = 0;
};

struct Range {
  double lo = 0;
  double hi = 0;
  bool empty() const { return hi == 0; }
  void add(double v);
};

struct VoiceFigures {
  std::string name;  // "PSG 0" ... "PSG 15", "FM 0" ... "FM 7"
  bool psg = true;
  uint8_t index = 0;
  bool on_card = true;    // PSG voices 12-15 have no channel, unless channels are shared (V1)
  uint16_t channels = 0;  // PSG: bit c for each channel (chip x 6 + channel) that sounded it
  // What the file asks and what the card plays.
  double asked_seconds = 0;
  uint32_t asked_notes = 0;
  double played_seconds = 0;
  uint32_t played_notes = 0;
  uint32_t writes = 0;                 // asks to the voice's registers
  uint32_t nonzero_volume_writes = 0;  // PSG: volume writes above 0
  // What the card makes of it.
  Tally dropped, silent, low, high, waveform, pulse, noise;
  Range low_asked, low_played, high_asked, high_played;
  Range silent_volumes;             // PSG volumes the card sounded as silence
  std::vector<double> noise_rates;  // Hz of the SAA1099's noise it sounded
  uint32_t volume_steps = 0;        // asked volume changes while sounding
  uint32_t volume_steps_merged = 0;
  uint32_t asked_levels = 0;   // distinct volumes asked while sounding
  uint32_t played_levels = 0;  // distinct amplitudes the card sounded
  std::vector<Piece> asked, played;
  std::vector<Note> notes;  // the asked notes
};

// Stream writes to a YM2151 register that never reached the chip.
struct HeldBack {
  uint8_t reg = 0;
  uint32_t count = 0;
  std::vector<uint8_t> values;  // distinct, in the order first seen
  sim::Picos first_at = 0;      // the first such write
};

// Why the ticks did not come from the source the card's wiring gives the
// file, or timer B not at the rate its clock gives.
enum class TickMiss : uint8_t {
  none,
  line_not_found,   // the program detected, and found no line: the system timer ticked
  no_line_named,    // SAAYM's base port with no line (I): the system timer ticked
  line_not_served,  // SAAYM names a line the tick timer takes no ticks on
  wrong_line,       // SAAYM names another line than the card's timer B is wired to
  clock,            // timer B set for another YM2151 clock than the card's
};

struct TickMissed {
  TickMiss kind = TickMiss::none;
  std::string text;  // a sentence, for people
};

// One serving of ticks: a tick interrupt (its handler's calls of the tick
// handlers), or a call the foreground made itself.
struct TickServe {
  sim::Picos at = 0;   // the interrupt's entry, or the call's start
  sim::Picos end = 0;  // its interrupt return, or the call's end
  // The song's tick in progress at its start, counted from the first (0),
  // and the ticks of the timer it took (one that finishes a tick the last
  // ran out of bytes in counts it; of the call that ended the song, one).
  uint32_t first = 0;
  uint32_t taken = 0;
  bool foreground = false;
};

struct TickFigures {
  bool known = false;   // false when no tick came
  int16_t vector = -1;  // of the tick interrupts; -1 when the foreground served every tick
  bool timer_b = false;
  std::string source;     // "YM2151 timer B on IRQ 5", "system timer (IRQ 0)"
  uint16_t asked_hz = 0;  // the file's tick rate
  // The song's ticks a second, from its first call's start to its last's.
  double measured_hz = 0;
  double error = 0;  // measured / asked - 1
  // The song's ticks (of the call that ended it, the one in progress), and
  // those begun in calls the foreground made.
  uint32_t ticks = 0;
  uint32_t foreground_ticks = 0;
  sim::Picos first_tick = 0;     // its start
  sim::Picos last_tick_end = 0;  // the end of the last
  // The source: the time between its interrupts, and the ticks a second it
  // brings due (above TICK_MAX_INTERRUPT_HZ several each interrupt); 0 when
  // not known.
  double period_s = 0;
  double source_hz = 0;
  double longest_work_s = 0;  // a serving's time in interrupt context (with interrupts off)
  double mean_work_s = 0;
  uint32_t over_period = 0;       // servings whose work outlasts the source's period
  std::vector<TickServe> over;    // ... each of them
  std::vector<TickServe> serves;  // every serving, in order
  // The file's own clock, pass by pass: the song's tick in which the first
  // pass reads the loop point (-1: it never does), and the tick in which
  // each later pass begins (the stream went back to the loop point).
  int64_t loop_tick = -1;
  std::vector<uint32_t> pass_starts;
  // How much longer the song plays than at the source's rate: the last
  // call's start against its tick's time at source_hz. Set where it is over
  // one period (a delay built up); 0 otherwise.
  double delay_s = 0;
  double delay_fraction = 0;  // of the time at the source's rate
  // What the file did not get of the source the card gives it (none: it
  // got it), and the facts the words are made of.
  std::vector<TickMissed> missed;
  int16_t timer_b_value = -1;   // register 0x12 as the playback set it; -1: not set
  uint32_t clock_taken_hz = 0;  // the YM2151 clock timer B was set for; 0: not timer B
  double right_hz = 0;          // for a clock taken wrongly: timer B's rate at the right one
  // Which PC the tick times are for.
  bool default_machine = true;
  std::string machine;
};

// Why the sound of a PCM start ended.
enum class PcmEnd : uint8_t {
  length,      // a one-shot instrument played to its end
  next_start,  // another start (of any instrument: the channel has one sample)
  fifo_reset,  // a control byte reset the FIFO
  song_end,    // the song ended first
};

// One start of a PCM instrument (extension channel 0, register 2).
struct PcmStart {
  sim::Picos at = 0;  // the moment of its tick
  uint8_t instrument = 0;
  bool known =
      false;  // the PCM block has its entry in the file; its sound is not counted otherwise
  bool loops = false;
  uint8_t geometry = 0;  // the entry's: 16-bit, stereo
  uint8_t rate = 0;      // the channel's at its start
  uint8_t volume = 0;
  sim::Picos end = 0;
  PcmEnd ended = PcmEnd::length;
  double seconds = 0;  // of sound: at a rate and a volume above 0
  // The stretches it sounds (from, to, level: volume / 15).
  std::vector<Piece> sound;
};

// An extension channel's commands the program passes over, and their data
// bytes.
struct ExtensionTally {
  uint32_t commands = 0;
  uint32_t bytes = 0;
};

// The PCM: the file's block and what extension channel 0 asks of it. The
// card has no PCM, so none of it is heard.
struct PcmFigures {
  bool read = false;                 // the block was looked at (a tick came)
  PcmBlock block{};                  // offset 0: the file has none
  std::vector<PcmInstrument> table;  // its entries wholly in the file, by index
  ExtensionTally channel;            // channel 0's commands
  uint32_t control_writes = 0;
  uint32_t volume_changes = 0;  // control writes that change the volume
  uint32_t rate_writes = 0;
  uint32_t fifo_resets = 0;
  uint32_t undefined_bytes =
      0;  // of registers the channel does not have, or a register without its value
  std::vector<PcmStart> starts;
  std::vector<uint8_t> started;  // the instruments started, ascending
  uint32_t unknown_starts = 0;   // of instruments without an entry in the file
  double seconds = 0;            // of sample sound, summed over the starts
};

struct RunFacts {
  std::string title;  // the file's name
  // What the program did: false where it ended before it looked for the
  // card, found none, or where its player never got the song ready (then no
  // header is known and nothing played).
  bool card_sought = true;  // false: it ended first (its usage, its help)
  bool card_found = true;
  bool song_ready = true;
  uint16_t tick_rate = 0;    // from its header; 0 when unknown
  uint32_t loop_offset = 0;  // from its header; 0: no loop point
  uint32_t ym_clock_hz = CARD_YM_CLOCK_3_58MHZ_HZ;
  uint32_t saa_clock_hz = CARD_SAA_CLOCK_7_16MHZ_HZ;
  sim::Picos end = 0;  // the end of the run
  // The machine (sim::config()): the card's port, the line its timer B is
  // wired to (0: none), and what interrupts, port accesses in them and
  // passes of the poll loop cost.
  uint16_t card_port = 0x220;
  uint8_t card_irq = 5;
  sim::Picos interrupt_cost = 0;
  sim::Picos interrupt_port_cost = sim::PORT_ACCESS_COST;
  sim::Picos pass_cost = 0;
  // The program's own setting (SAAYM): with a base port it takes the line
  // (I, 0 for none) and the YM2151 clock (Y: 0, 1, or -1 for none given)
  // from there; without one it detects them.
  bool detected = true;
  uint8_t saaym_irq = 0;
  int8_t saaym_y = -1;
  bool shared = false;  // SAAYM's V1
};

// What SAAYM's V1 makes of the file against the plain mapping (voices 0-11
// on channels 0-11, 12-15 dropped), voice by voice, from a run with V1 set
// beside this one: the asked sound each leaves unheard (dropped, or silent
// on its channel) that the other plays. A note counts once it is dropped in
// any part, its seconds as far as they are.
struct V1Voice {
  uint8_t index = 0;  // PSG voice
  Tally kept;         // unheard with the plain mapping, played with V1
  Tally lost;         // played by the plain mapping, unheard with V1
};

struct V1Figures {
  bool known = false;           // false: no run with V1 beside this one
  std::vector<V1Voice> voices;  // those that keep or lose any, in order
  Tally kept, lost;             // over all the voices
  Tally dropped;                // by the plain mapping, all voices
};

// A moment in the file's own clock: the delays summed from the first stream
// byte, at the header's rate, in a pass of the song (1 for the first; a
// later one from the loop point on).
struct FileTime {
  int pass = 1;
  double s = 0;
};

struct Analysis {
  RunFacts facts;
  double duration_s = 0;
  double start_s = 0;  // the first tick
  double saa_lowest_hz = 0;
  double saa_highest_hz = 0;
  std::vector<VoiceFigures> voices;  // PSG 0-15, then FM 0-7
  std::vector<HeldBack> held_back;
  TickFigures ticks;
  PcmFigures pcm;
  // Each extension channel's commands (0: the PCM's).
  ExtensionTally extensions[ZSM_EXT_CHANNELS];
  V1Figures v1;  // of a plain run, where a run with V1 was made beside it
};

double psg_hz(uint16_t word);
double ym_hz(uint8_t key_code, uint8_t key_fraction, uint32_t clock_hz);
double saa_hz(uint8_t tone, uint8_t octave, uint32_t clock_hz);
// How far b is above a, in cents.
double cents(double a, double b);

Analysis analyse(const RunFacts& facts, const std::vector<Ask>& asks,
                 const std::vector<TickCall>& calls, const std::vector<sim::ChipWrite>& card,
                 const std::vector<sim::InterruptSpan>& spans,
                 const std::vector<Extension>& extensions, const PcmFacts& pcm);

// The analysis of the run on the current machine: what was recorded (the
// extension commands, the PCM block and the run record: the header as the
// player held it, SAAYM as the program read it), what the card received,
// the interrupt log and the machine's settings. zsm_path gives the title.
Analysis analyse_run(const std::string& zsm_path);

// The asked PSG notes the card has no channel for.
uint32_t dropped_notes(const Analysis& a);

// The run with V1 (v1) beside the plain one, voice by voice.
V1Figures compare_v1(const Analysis& plain, const Analysis& v1);
// V1 plays more of the file than the plain mapping: more notes whole, or as
// many and more seconds.
bool v1_keeps_more(const V1Figures& f);

}  // namespace report
