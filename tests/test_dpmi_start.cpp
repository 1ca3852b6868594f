// TALLOP32's start decision (platform/dpmi32/start_decision.h): which way
// into protected mode, or which refusal, for the machines DOSBox cannot be:
// below a 386, in V86 mode under a memory manager, under a DPMI host that
// only runs 16-bit programs. The DOS side of it runs in test_dpmi_dosbox
// and test_dos32_memory.
#include <gtest/gtest.h>

#include <string>

#include "platform/dpmi32/start_decision.h"

namespace {

using dpmi_start::decide;
using dpmi_start::Facts;
using dpmi_start::Path;

Facts machine(bool cpu386, bool v86, bool host, bool host32, bool xms, uint32_t xms_kib,
              uint32_t int15_kib) {
  Facts f;
  f.cpu386 = cpu386;
  f.v86 = v86;
  f.dpmi_host = host;
  f.dpmi_32bit = host32;
  f.xms = xms;
  f.xms_largest_kib = xms_kib;
  f.int15_kib = int15_kib;
  return f;
}

// The same machine with an EMS driver in real mode (DOSBox's, or one for an
// EMS board) that has pages of its own.
Facts with_ems(Facts f) {
  f.ems = true;
  return f;
}

struct Case {
  const char* machine;
  Facts facts;
  Path path;
};

TEST(DpmiStart, EachMachineGetsItsWayOrItsRefusal) {
  const Case cases[] = {
      // The built-in host: plain DOS on a 386, memory from XMS or INT 15h.
      {"386, HIMEM with 15 MiB", machine(true, false, false, false, true, 15360, 0),
       Path::BuiltinHost},
      {"386, no XMS, INT 15h 15 MiB", machine(true, false, false, false, false, 0, 15360),
       Path::BuiltinHost},
      {"386, no XMS, INT 15h just enough above the HMA",
       machine(true, false, false, false, false, 0, 128), Path::BuiltinHost},
      {"386, HIMEM with just enough", machine(true, false, false, false, true, 64, 0),
       Path::BuiltinHost},
      // A loaded 32-bit host is used, in V86 mode or not, whatever memory
      // there is (it has its own).
      {"a 32-bit DPMI host", machine(true, false, true, true, true, 0, 0), Path::ResidentHost},
      {"EMM386 and a 32-bit DPMI host", machine(true, true, true, true, true, 0, 0),
       Path::ResidentHost},
      // Refusals.
      {"8086", machine(false, false, false, false, false, 0, 0), Path::RefuseCpu},
      {"286 with a 16-bit DPMI host and XMS", machine(false, false, true, false, true, 4096, 0),
       Path::RefuseCpu},
      {"EMM386, no DPMI host", machine(true, true, false, false, true, 15360, 0), Path::RefuseV86},
      {"a 16-bit-only DPMI host", machine(true, true, true, false, true, 15360, 0),
       Path::RefuseHost16},
      {"a 16-bit-only DPMI host, real mode", machine(true, false, true, false, false, 0, 15360),
       Path::RefuseHost16},
      {"no extended memory", machine(true, false, false, false, false, 0, 0), Path::RefuseMemory},
      {"INT 15h reports only the HMA", machine(true, false, false, false, false, 0, 64),
       Path::RefuseMemory},
      {"INT 15h reports less than a block above the HMA",
       machine(true, false, false, false, false, 0, 127), Path::RefuseMemory},
      // HIMEM owns extended memory: what INT 15h says does not count.
      {"HIMEM with nothing free, INT 15h 15 MiB",
       machine(true, false, false, false, true, 0, 15360), Path::RefuseMemory},
      {"HIMEM with less than a block free", machine(true, false, false, false, true, 63, 0),
       Path::RefuseMemory},
      // An EMS driver in real mode: it matters only where it may hold the
      // memory, without XMS and with none reported by INT 15h.
      {"DOSBox's EMS without XMS: INT 15h reports none",
       with_ems(machine(true, false, false, false, false, 0, 0)), Path::RefuseEmsMemory},
      {"EMS and INT 15h reports only the HMA",
       with_ems(machine(true, false, false, false, false, 0, 64)), Path::RefuseEmsMemory},
      {"an EMS board's driver, INT 15h 15 MiB",
       with_ems(machine(true, false, false, false, false, 0, 15360)), Path::BuiltinHost},
      {"EMS beside HIMEM with 15 MiB", with_ems(machine(true, false, false, false, true, 15360, 0)),
       Path::BuiltinHost},
      {"EMS beside HIMEM with nothing free",
       with_ems(machine(true, false, false, false, true, 0, 0)), Path::RefuseMemory},
      {"EMS in V86 mode without a DPMI host",
       with_ems(machine(true, true, false, false, false, 0, 0)), Path::RefuseV86},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.facts), c.path) << c.machine;
}

// Raw switching under a memory manager or beside a loaded host would crash
// the machine: no combination of facts may lead there.
TEST(DpmiStart, TheBuiltInHostNeverRunsInV86ModeOrBesideAHost) {
  for (unsigned bits = 0; bits < 128; ++bits) {
    for (uint32_t kib : {0u, 100u, 15360u}) {
      Facts f =
          machine(bits & 1, bits & 2, bits & 4, bits & 8, bits & 16, kib, bits & 32 ? kib : 0);
      f.ems = (bits & 64) != 0;
      if (f.v86 || f.dpmi_host || !f.cpu386) {
        EXPECT_NE(decide(f), Path::BuiltinHost) << bits;
      }
    }
  }
}

// Each refusal is printed with INT 21h AH=09h: one line that names the
// program, ends in CR LF and has no '$' before the one that ends it.
TEST(DpmiStart, EveryRefusalIsOneLineForDos) {
  const Path refusals[] = {Path::RefuseCpu,    Path::RefuseV86,      Path::RefuseHost16,
                           Path::RefuseMemory, Path::RefuseA20,      Path::RefuseDosMemory,
                           Path::RefuseSwitch, Path::RefuseEmsMemory};
  for (Path p : refusals) {
    ASSERT_NE(dpmi_start::refusal_text(p), nullptr) << static_cast<int>(p);
    std::string text = dpmi_start::refusal_text(p);
    EXPECT_EQ(text.rfind("TALLOP32 ", 0), 0u) << text;
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\r\n$") << text;
    std::string line = text.substr(0, text.size() - 3);
    EXPECT_EQ(line.find_first_of("\r\n$"), std::string::npos) << text;
    EXPECT_LE(line.size(), 120u) << text;
  }
  EXPECT_EQ(dpmi_start::refusal_text(Path::BuiltinHost), nullptr);
  EXPECT_EQ(dpmi_start::refusal_text(Path::ResidentHost), nullptr);
}

// The startup reads its answer from a table indexed by bits; a fact bit
// the table builder reads wrongly would turn one machine into another.
TEST(DpmiStart, TheTableIndexCarriesEachFact) {
  for (unsigned i = 0; i < DPMI_FACT_COMBINATIONS; ++i) {
    Facts f = dpmi_start::facts_of_index(i);
    EXPECT_EQ(f.cpu386, (i & DPMI_FACT_386) != 0);
    EXPECT_EQ(f.v86, (i & DPMI_FACT_V86) != 0);
    EXPECT_EQ(f.dpmi_host, (i & DPMI_FACT_HOST) != 0);
    EXPECT_EQ(f.dpmi_32bit, (i & DPMI_FACT_HOST32) != 0);
    EXPECT_EQ(f.ems, (i & DPMI_FACT_EMS) != 0);
    EXPECT_EQ(dpmi_start::usable_extended_kib(f) >= DPMI_START_MIN_EXTENDED_KIB,
              (i & DPMI_FACT_MEMORY) != 0)
        << i;
  }
}

}  // namespace
