// The built-in DPMI host's plain logic (dpmihost/): the list of
// extended memory blocks that 0501h-0503h place without XMS, and the LDT
// entries that 0000h and 0100h hand out. The host itself, with the XMS
// driver and the real machine, runs in test_dpmi_dosbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpmihost/block_list.h"
#include "dpmihost/ldt_use.h"

namespace {

using dpmi_host::Block;

constexpr uint32_t PAGE = PAGE_BYTES;
// A raw region as the host takes it: whole pages above the HMA.
constexpr uint32_t LO = 0x110000;
constexpr uint32_t HI = LO + 16 * PAGE;

struct Span {
  uint32_t base, size;
};

// A list of at most four blocks, the handle of each its index + 1 so that
// a block that loses its handle on a move shows.
struct Blocks {
  Block blocks[4];
  int count = 0;

  explicit Blocks(std::vector<Span> spans = {}) {
    for (const Span& s : spans) {
      dpmi_host::block_insert(blocks, count, s.base, s.size, static_cast<uint16_t>(count + 1));
    }
  }
  std::string text() const {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += std::to_string((blocks[i].base - LO) / PAGE) + "+" +
             std::to_string(blocks[i].size / PAGE) + " ";
    }
    return out;
  }
};

uint32_t page(uint32_t n) {
  return LO + n * PAGE;
}

TEST(DpmiHostBlocks, ANewBlockGoesToTheLowestGapThatTakesIt) {
  struct Case {
    const char* what;
    std::vector<Span> blocks;
    uint32_t pages;
    uint32_t at;  // 0: refused
  } cases[] = {
      {"an empty region, from its start", {}, 1, page(0)},
      {"an empty region, all of it", {}, 16, page(0)},
      {"an empty region, a page more than it has", {}, 17, 0},
      {"the gap in front of the first block", {{page(2), 2 * PAGE}}, 2, page(0)},
      {"in front of the first block is too small: after it", {{page(2), 2 * PAGE}}, 3, page(4)},
      {"a gap between two that fits exactly", {{page(0), PAGE}, {page(3), PAGE}}, 2, page(1)},
      {"the first that fits, not the tightest",
       {{page(0), PAGE}, {page(4), PAGE}, {page(7), 8 * PAGE}},
       2,
       page(1)},
      {"the gaps between are too small: the tail",
       {{page(1), PAGE}, {page(3), PAGE}, {page(5), PAGE}},
       3,
       page(6)},
      {"the tail to the region's end exactly", {{page(0), 10 * PAGE}}, 6, page(10)},
      {"no gap takes it", {{page(0), 7 * PAGE}, {page(8), 7 * PAGE}}, 2, 0},
      {"a full region", {{page(0), 16 * PAGE}}, 1, 0},
  };
  for (const Case& c : cases) {
    Blocks list(c.blocks);
    EXPECT_EQ(dpmi_host::block_gap(list.blocks, list.count, LO, HI, c.pages * PAGE), c.at)
        << c.what;
    // Placing it takes that gap, and only a refusal leaves the list alone.
    int before = list.count;
    EXPECT_EQ(dpmi_host::block_place(list.blocks, list.count, LO, HI, c.pages * PAGE), c.at)
        << c.what;
    EXPECT_EQ(list.count, before + (c.at != 0 ? 1 : 0)) << c.what;
    if (c.at != 0) {
      int i = dpmi_host::block_find(list.blocks, list.count, c.at);
      ASSERT_GE(i, 0) << c.what;
      EXPECT_EQ(list.blocks[i].size, c.pages * PAGE) << c.what;
      EXPECT_EQ(list.blocks[i].xms_handle, 0) << c.what;
    }
  }
}

TEST(DpmiHostBlocks, InsertingAndRemovingKeepTheListInAddressOrder) {
  // Inserted out of order: at the end, the front, the middle.
  Blocks list({{page(6), PAGE}, {page(0), PAGE}, {page(10), PAGE}, {page(3), 2 * PAGE}});
  EXPECT_EQ(list.text(), "0+1 3+2 6+1 10+1 ");
  const uint16_t handles[] = {2, 4, 1, 3};  // each stayed with its block
  for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.blocks[i].xms_handle, handles[i]) << i;

  struct Case {
    const char* what;
    int index;
    const char* left;
  } cases[] = {
      {"the first", 0, "3+2 6+1 10+1 "},
      {"one in the middle", 1, "0+1 6+1 10+1 "},
      {"the last", 3, "0+1 3+2 6+1 "},
  };
  for (const Case& c : cases) {
    Blocks copy = list;
    dpmi_host::block_remove(copy.blocks, copy.count, c.index);
    EXPECT_EQ(copy.text(), c.left) << c.what;
  }
}

TEST(DpmiHostBlocks, AHandleIsABlocksBaseAndNothingElse) {
  Blocks list({{page(0), 2 * PAGE}, {page(4), PAGE}});
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(0)), 0);
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(4)), 1);
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(1)), -1);  // inside the first
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(2)), -1);  // its end
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, 0), -1);
  dpmi_host::block_remove(list.blocks, list.count, 0);
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(0)), -1);  // freed
  EXPECT_EQ(dpmi_host::block_find(list.blocks, list.count, page(4)), 0);
}

// 0500h's figures: the largest block 0501h could give now, and what is free
// in all.
TEST(DpmiHostBlocks, TheLargestGapAndTheUsedBytes) {
  struct Case {
    const char* what;
    std::vector<Span> blocks;
    uint32_t largest_pages, used_pages;
  } cases[] = {
      {"empty", {}, 16, 0},
      {"one at the start", {{page(0), 4 * PAGE}}, 12, 4},
      {"the largest in front", {{page(9), 2 * PAGE}}, 9, 2},
      {"the largest between", {{page(0), PAGE}, {page(8), 7 * PAGE}}, 7, 8},
      {"full", {{page(0), 8 * PAGE}, {page(8), 8 * PAGE}}, 0, 16},
  };
  for (const Case& c : cases) {
    Blocks list(c.blocks);
    EXPECT_EQ(dpmi_host::block_largest_gap(list.blocks, list.count, LO, HI), c.largest_pages * PAGE)
        << c.what;
    EXPECT_EQ(dpmi_host::blocks_used(list.blocks, list.count), c.used_pages * PAGE) << c.what;
  }
}

TEST(DpmiHostBlocks, AFullListIsToldApart) {
  Blocks list({{page(0), PAGE}, {page(1), PAGE}, {page(2), PAGE}});
  EXPECT_FALSE(dpmi_host::blocks_full(list.blocks, list.count));
  dpmi_host::block_insert(list.blocks, list.count, page(3), PAGE, 0);
  EXPECT_TRUE(dpmi_host::blocks_full(list.blocks, list.count));
}

TEST(DpmiHostBlocks, AResizedBlockStaysWhileItsRoomTakesItElseMoves) {
  struct Case {
    const char* what;
    std::vector<Span> blocks;
    int index;
    uint32_t pages;
    uint32_t at;  // 0: refused, the list as it was
    const char* after;
  } cases[] = {
      {"smaller, in place", {{page(2), 4 * PAGE}, {page(8), PAGE}}, 0, 1, page(2), "2+1 8+1 "},
      {"up to the next block exactly",
       {{page(2), 4 * PAGE}, {page(8), PAGE}},
       0,
       6,
       page(2),
       "2+6 8+1 "},
      {"the last up to the region's end",
       {{page(0), PAGE}, {page(8), PAGE}},
       1,
       8,
       page(8),
       "0+1 8+8 "},
      {"past the next block: to the tail",
       {{page(0), PAGE}, {page(1), PAGE}, {page(2), PAGE}},
       1,
       2,
       page(3),
       "0+1 2+1 3+2 "},
      // Its own place freed first: the gap in front of it and its old
      // pages together take it, overlapping where it was.
      {"into a gap that overlaps its old place",
       {{page(1), 2 * PAGE}, {page(3), PAGE}},
       0,
       3,
       page(0),
       "0+3 3+1 "},
      {"the last past the region's end: down, overlapping",
       {{page(0), PAGE}, {page(8), PAGE}},
       1,
       9,
       page(1),
       "0+1 1+9 "},
      {"nowhere: refused", {{page(0), 8 * PAGE}, {page(9), 7 * PAGE}}, 0, 10, 0, "0+8 9+7 "},
      {"the last, nowhere: refused",
       {{page(0), 8 * PAGE}, {page(9), 7 * PAGE}},
       1,
       9,
       0,
       "0+8 9+7 "},
      // A full list moves a block too: it is taken out before it goes in.
      {"moved in a full list",
       {{page(0), PAGE}, {page(1), PAGE}, {page(2), PAGE}, {page(3), PAGE}},
       0,
       2,
       page(4),
       "1+1 2+1 3+1 4+2 "},
  };
  for (const Case& c : cases) {
    Blocks list(c.blocks);
    EXPECT_EQ(dpmi_host::block_resize(list.blocks, list.count, c.index, LO, HI, c.pages * PAGE),
              c.at)
        << c.what;
    EXPECT_EQ(list.text(), c.after) << c.what;
  }
}

// ---- the LDT ----------------------------------------------------------------

using Ldt = dpmi_host::LdtUse<8>;

Ldt fresh_ldt() {
  Ldt ldt;
  ldt.clear();
  return ldt;
}

TEST(DpmiHostLdt, SelectorsAreTheEntrysIndexInTheLdtAtRpl0) {
  struct Case {
    uint16_t index, selector;
  } cases[] = {{1, 0x000C}, {2, 0x0014}, {7, 0x003C}, {31, 0x00FC}, {8191, 0xFFFC}};
  for (const Case& c : cases) {
    EXPECT_EQ(dpmi_host::ldt_selector(c.index), c.selector) << c.index;
    EXPECT_EQ(dpmi_host::selector_index(c.selector), c.index) << c.index;
    EXPECT_EQ(dpmi_host::selector_index(c.selector | SELECTOR_RPL), c.index) << c.index;
  }
}

TEST(DpmiHostLdt, RunsAreContiguousLowestFirstAndNeverEntry0) {
  struct Case {
    const char* what;
    std::vector<uint16_t> used;  // entries allocated one by one first
    std::vector<uint16_t> freed;
    uint16_t count;
    uint16_t first;  // its selector's index, 0: refused
  } cases[] = {
      {"one from an empty table", {}, {}, 1, 1},
      {"all but entry 0", {}, {}, 7, 1},
      {"the whole table, entry 0 with it", {}, {}, 8, 0},
      {"after those in use", {1, 2}, {}, 3, 3},
      {"a freed entry is used again", {1, 2, 3}, {2}, 1, 2},
      {"a hole too small is passed", {1, 2, 3, 4}, {2}, 2, 5},
      {"a hole that fits exactly", {1, 2, 3, 4, 5}, {2, 3}, 2, 2},
      {"the run may not cross the end", {1, 2, 3, 4, 5}, {}, 3, 0},
      {"up to the end exactly", {1, 2, 3, 4, 5}, {}, 2, 6},
      {"an exhausted table", {1, 2, 3, 4, 5, 6, 7}, {}, 1, 0},
  };
  for (const Case& c : cases) {
    Ldt ldt = fresh_ldt();
    for (uint16_t e : c.used) ASSERT_EQ(ldt.allocate(1), dpmi_host::ldt_selector(e)) << c.what;
    for (uint16_t e : c.freed) ASSERT_TRUE(ldt.free(dpmi_host::ldt_selector(e))) << c.what;
    uint16_t got = ldt.allocate(c.count);
    EXPECT_EQ(got, c.first ? dpmi_host::ldt_selector(c.first) : 0) << c.what;
    // Every entry of the run is taken, and nothing else changed.
    for (uint16_t e = 0; e < 8; ++e) {
      bool in_run = c.first != 0 && e >= c.first && e < c.first + c.count;
      bool was_used = false;
      for (uint16_t u : c.used) was_used = was_used || u == e;
      for (uint16_t f : c.freed) was_used = was_used && f != e;
      EXPECT_EQ(ldt.allocated(dpmi_host::ldt_selector(e)), in_run || was_used)
          << c.what << ", entry " << e;
    }
  }
}

TEST(DpmiHostLdt, OnlyTheClientsLdtSelectorsAreItsWhateverTheirRpl) {
  Ldt ldt = fresh_ldt();
  uint16_t selector = ldt.allocate(2);
  ASSERT_EQ(selector, 0x000C);
  struct Case {
    const char* what;
    uint16_t selector;
    int entry;
  } cases[] = {
      {"the first of the run", 0x000C, 1}, {"the second", 0x0014, 2},
      {"with RPL 3", 0x000F, 1},           {"the GDT's selector of the same index", 0x0008, -1},
      {"a free entry", 0x001C, -1},        {"entry 0", 0x0004, -1},
      {"the null selector", 0x0000, -1},   {"beyond the table", 0x0044, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ldt.entry(c.selector), c.entry) << c.what;
    EXPECT_EQ(ldt.allocated(c.selector), c.entry >= 0) << c.what;
  }
}

TEST(DpmiHostLdt, FreeingTakesOneEntryOnceAndOnlyAnAllocatedOne) {
  Ldt ldt = fresh_ldt();
  ASSERT_EQ(ldt.allocate(3), 0x000C);
  EXPECT_TRUE(ldt.free(0x0017));  // entry 2, through RPL 3
  EXPECT_FALSE(ldt.allocated(0x0014));
  EXPECT_TRUE(ldt.allocated(0x000C));
  EXPECT_TRUE(ldt.allocated(0x001C));
  EXPECT_FALSE(ldt.free(0x0014));  // twice
  EXPECT_FALSE(ldt.free(0x0010));  // a GDT selector
  EXPECT_FALSE(ldt.free(0x0044));  // beyond the table
  EXPECT_TRUE(ldt.allocated(0x000C));
}

TEST(DpmiHostLdt, ADosBlocksSelectorIsMarkedUntilFreed) {
  Ldt ldt = fresh_ldt();
  uint16_t plain = ldt.allocate(1);
  uint16_t dos = ldt.allocate(1);
  ldt.mark_dos_block(dos);
  EXPECT_TRUE(ldt.is_dos_block(dos));
  EXPECT_TRUE(ldt.is_dos_block(static_cast<uint16_t>(dos | SELECTOR_RPL)));
  EXPECT_FALSE(ldt.is_dos_block(plain));
  EXPECT_TRUE(ldt.allocated(dos));  // still an allocated entry
  EXPECT_FALSE(ldt.is_dos_block(static_cast<uint16_t>(dos & ~SELECTOR_LDT)));  // the GDT's
  EXPECT_TRUE(ldt.free(dos));
  EXPECT_FALSE(ldt.is_dos_block(dos));
  // The entry comes back as a plain one.
  EXPECT_EQ(ldt.allocate(1), dos);
  EXPECT_FALSE(ldt.is_dos_block(dos));
}

}  // namespace
