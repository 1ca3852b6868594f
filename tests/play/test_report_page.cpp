// The report page in a real browser (headless Chromium): it loads without
// script errors, its audio player points at the WAV beside it (also after
// the page is renamed), a screenshot shows the piano roll, a file's PCM has
// a lane of its own, and the longest and densest songs give a page of at
// most PAGE_BUDGET_BYTES whose roll draws and answers a click (how soon is
// scripts/page-timing.sh's to measure). The page is made by the host
// program as built, for gamemusic.zsm, a file with PCM and those songs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "process.h"
#include "zsm_crowd.h"
#include "zsm_writer.h"

namespace fs = std::filesystem;

namespace {

const char* const CHROMIUM = "/usr/bin/chromium";
const char* const WINDOW = "--window-size=1280,2000";
// Lets the page's timers run (the findings' table is made after the roll)
// before the DOM is dumped.
const char* const LET_TIMERS_RUN = "--virtual-time-budget=20000";
// What a page may weigh, whatever the song.
const uintmax_t PAGE_BUDGET_BYTES = 3000000;

std::string fresh_dir(const std::string& name) {
  static int serial = 0;
  std::string d = zsm::temp_path(name + std::to_string(serial++));
  fs::create_directories(d);
  return d;
}

// Chromium without a network, a profile of its own each time, and no
// sandbox only where it cannot have one (as root).
ProcessResult chromium(const std::vector<std::string>& what, const std::string& page) {
  std::string profile = fresh_dir("profile");
  std::vector<std::string> argv = {CHROMIUM,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--hide-scrollbars",
                                   WINDOW};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back("file://" + page);
  return run_process(argv, fs::path(page).parent_path().string(), {}, 120);
}

// The page for a file (gamemusic.zsm unless given), as the host program
// writes it.
std::string make_page(const std::string& dir,
                      const std::string& zsm_file = zsm::data_path("gamemusic.zsm")) {
  std::string page = dir + "/game.html";
  ProcessResult r = run_process({TALLOP_HOST_PROGRAM, zsm_file}, dir,
                                {{"TALLOP_SIM", "speed=max report=" + page}});
  EXPECT_TRUE(r.exited(0)) << r.err;
  return page;
}

// The value of an attribute of the element with the given id, in the DOM as
// Chromium serialises it.
std::string attribute(const std::string& dom, const std::string& element_id,
                      const std::string& name) {
  size_t id = dom.find(" id=\"" + element_id + "\"");
  if (id == std::string::npos) return "(no element " + element_id + ")";
  size_t start = dom.rfind('<', id);
  size_t end = dom.find('>', id);
  std::string tag = dom.substr(start, end - start);
  size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "(none)";
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

// What the page's error box holds.
std::string errors_in(const std::string& dom) {
  size_t box = dom.find("<pre id=\"errors\"");
  if (box == std::string::npos) return "(no error box)";
  size_t text = dom.find('>', box) + 1;
  return dom.substr(text, dom.find("</pre>", text) - text);
}

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(CHROMIUM, X_OK) != 0) {
      GTEST_SKIP() << "chromium is not installed (bash scripts/setup.sh installs it)";
    }
  }
};

TEST_F(ReportPage, LoadsWithoutErrorsAndItsAudioIsTheWavBesideIt) {
  std::string dir = fresh_dir("page");
  std::string page = make_page(dir);
  // A copy under another name plays the WAV of its own name.
  std::string renamed = dir + "/my game.html";
  fs::copy_file(page, renamed);
  struct Case {
    std::string page;
    const char* wav;
  } cases[] = {{page, "game.wav"}, {renamed, "my%20game.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ProcessResult r = chromium({"--dump-dom"}, c.page);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(attribute(r.out, "audio", "src"), c.wav);
    EXPECT_EQ(errors_in(r.out), "");
    EXPECT_EQ(r.out.find("data-errors="), std::string::npos);
    // Every lane's pieces were drawn.
    EXPECT_GT(std::atoi(attribute(r.out, "roll", "data-drawn").c_str()), 1000)
        << r.out.substr(0, 2000);
  }
}

// The page works its own controls as a reader would (#selftest) and says
// what it saw: hovering over a bar names it, a click plays from there, the
// zoomed roll keeps the playhead in view, and gamemusic.zsm, whose voices
// 12-15 the card drops, switches to its rendering with V1.
TEST_F(ReportPage, ItsControlsDoWhatTheySay) {
  std::string dir = fresh_dir("controls");
  std::string page = make_page(dir);
  ProcessResult r = chromium({"--dump-dom", LET_TIMERS_RUN}, page + "#selftest");
  ASSERT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(errors_in(r.out), "");
  size_t body = r.out.find("<body");
  ASSERT_NE(body, std::string::npos);
  std::string tag = r.out.substr(body, r.out.find('>', body) - body);
  size_t at = tag.find("data-selftest=\"");
  ASSERT_NE(at, std::string::npos) << tag;
  std::string seen = tag.substr(at + 15, tag.find('"', at + 15) - at - 15);
  // The hover text: the voice, its time in the file and on the card (which
  // starts later), the note, its volume and waveform.
  EXPECT_NE(seen.find("&quot;hover&quot;:&quot;PSG 0 \u00b7 0:"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" on the card) \u00b7 "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" \u00b7 volume "), std::string::npos) << seen;
  // A few pixels beside a note, off any bar, the hover still names it.
  EXPECT_NE(seen.find("&quot;beside&quot;:&quot;PSG "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("&quot;played&quot;:null"), std::string::npos) << seen;
  EXPECT_NE(seen.find("&quot;zoomed&quot;:&quot;in view&quot;"), std::string::npos) << seen;
  EXPECT_NE(seen.find("&quot;version&quot;:&quot;v1 game-v1.wav shown&quot;"), std::string::npos)
      << seen;
  // The findings' table: its first row the finding heard most (as the
  // summary has it), and a run of like findings one row that a click opens
  // to show the others, of its voice, and another click closes.
  size_t table = r.out.find("<table class=\"findings\" id=\"findings\"");
  ASSERT_NE(table, std::string::npos);
  size_t row = r.out.find("<tbody><tr", table);
  ASSERT_NE(row, std::string::npos);
  EXPECT_NE(r.out.find("<td>0.00 s</td><td>0.30 s</td><td>0</td><td>PSG 0</td>", row),
            std::string::npos)
      << r.out.substr(row, 300);
  std::string folded = attribute(r.out.substr(table), "findings", "data-selftest");
  int rows = 0, runs = 0, run = 0, opened = -1, closed = -1;
  ASSERT_EQ(std::sscanf(folded.c_str(),
                        "{&quot;rows&quot;:%d,&quot;runs&quot;:%d,&quot;run&quot;:%d,&quot;"
                        "opened&quot;:%d,&quot;sameVoice&quot;:true,&quot;closed&quot;:%d}",
                        &rows, &runs, &run, &opened, &closed),
            5)
      << folded;
  EXPECT_EQ(rows, runs);
  EXPECT_GT(run, 1);
  EXPECT_EQ(opened, run - 1);
  EXPECT_EQ(closed, 0);
  // Voices the file never sounds have no row; the page says which.
  std::string html = read_text(page);
  EXPECT_EQ(html.find("<tr><th>PSG 9</th>"), std::string::npos);
  EXPECT_NE(html.find("left out: "), std::string::npos);
}

// A file with PCM: the roll's last lane is the PCM's, and hovering over
// its start names the instrument and says that the card does not play it.
TEST_F(ReportPage, ThePcmHasALaneOfItsOwn) {
  zsm::Stream s;
  s.psg(0, 0x9D).psg(1, 0x04).psg(3, 0x3F).psg(2, 0xFF);
  s.ext(0, {0, 0x0F, 1, 128, 2, 0}).delay(30).psg(2, 0xC0).delay(2).end();
  std::string file =
      zsm::write_temp_file(zsm::build({}, s, zsm::pcm_block({{0x10, 0, 20000, false, 0}}, 20000)));
  std::string page = make_page(fresh_dir("pcm"), file);
  ProcessResult r = chromium({"--dump-dom"}, page + "#selftest");
  ASSERT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(errors_in(r.out), "");
  size_t at = r.out.find("data-selftest=\"");
  ASSERT_NE(at, std::string::npos);
  std::string seen = r.out.substr(at, r.out.find('"', at + 15) - at);
  EXPECT_NE(seen.find("&quot;pcm&quot;:&quot;PCM \u00b7 0:00."), std::string::npos) << seen;
  EXPECT_NE(seen.find(" \u00b7 instrument 0 (8-bit stereo) \u00b7 rate 128 (48.8 kHz) \u00b7 "
                      "volume 15 of 15 \u00b7 not played: the card has no PCM&quot;"),
            std::string::npos)
      << seen;
}

// The longest and densest songs (zsm::page_songs()): the page stays within
// its budget, and its roll draws every lane and answers a click.
TEST_F(ReportPage, StaysSmallOnTheLongestAndDensestSongs) {
  for (const zsm::Song& song : zsm::page_songs()) {
    SCOPED_TRACE(song.name);
    std::string page = make_page(fresh_dir(song.name), zsm::write_temp_file(zsm::song_file(song)));
    EXPECT_LE(fs::file_size(page), PAGE_BUDGET_BYTES);
    ProcessResult r = chromium({"--dump-dom"}, page + "#selftest");
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(errors_in(r.out), "");
    // Each of the song's voices has its lane, drawn, and the click played.
    int lanes = 16 + song.fm_channels + (song.pcm_every ? 1 : 0);
    EXPECT_EQ(attribute(r.out, "roll", "data-lanes"), std::to_string(lanes));
    EXPECT_GT(std::atoi(attribute(r.out, "roll", "data-drawn").c_str()), 10000);
    EXPECT_NE(attribute(r.out, "roll", "data-asked-play"), "(none)");
  }
}

TEST_F(ReportPage, AScriptErrorShowsOnThePage) {
  // The check above would see an error: a page whose data is broken says so.
  std::string dir = fresh_dir("broken");
  std::string page = make_page(dir);
  std::string html = read_text(page);
  size_t at = html.find("\"voices\":[", html.find("id=\"roll-data\""));
  ASSERT_NE(at, std::string::npos);
  html.insert(at + 10, "nonsense");
  write_text(page, html);
  ProcessResult r = chromium({"--dump-dom"}, page);
  ASSERT_TRUE(r.exited(0)) << r.err;
  EXPECT_NE(errors_in(r.out), "");
  EXPECT_NE(r.out.find("data-errors=\"yes\""), std::string::npos);
}

// An 8-bit RGB or RGBA PNG, as Chromium writes its screenshots.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[3 * (size_t(y) * width + x)]; }
};

uint32_t be32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

bool read_png(const std::string& path, Image& img, std::string& why) {
  std::string b = read_text(path);
  if (b.size() < 8 || b.compare(1, 3, "PNG") != 0) return why = "not a PNG", false;
  std::string idat;
  int bytes_pp = 0;
  for (size_t at = 8; at + 8 <= b.size();) {
    uint32_t len = be32(b, at);
    std::string type = b.substr(at + 4, 4);
    if (type == "IHDR") {
      img.width = be32(b, at + 8);
      img.height = be32(b, at + 12);
      int depth = static_cast<unsigned char>(b[at + 16]);
      int color = static_cast<unsigned char>(b[at + 17]);
      if (depth != 8 || (color != 2 && color != 6)) return why = "not 8-bit RGB(A)", false;
      bytes_pp = color == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      idat += b.substr(at + 8, len);
    }
    at += 12 + len;
  }
  if (bytes_pp == 0) return why = "no header", false;
  size_t stride = size_t(img.width) * bytes_pp;
  std::vector<uint8_t> raw((stride + 1) * img.height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      size != raw.size()) {
    return why = "cannot inflate", false;
  }
  // Undo each row's filter (none, sub, up, average, Paeth).
  std::vector<uint8_t> prev(stride, 0), row(stride);
  img.rgb.resize(size_t(img.width) * img.height * 3);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t* in = &raw[y * (stride + 1)];
    int filter = in[0];
    for (size_t i = 0; i < stride; ++i) {
      int a = i >= size_t(bytes_pp) ? row[i - bytes_pp] : 0;
      int up = prev[i];
      int c = i >= size_t(bytes_pp) ? prev[i - bytes_pp] : 0;
      int x = in[1 + i];
      switch (filter) {
        case 1:
          x += a;
          break;
        case 2:
          x += up;
          break;
        case 3:
          x += (a + up) / 2;
          break;
        case 4: {
          int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
          x += pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
          break;
        }
        default:
          break;
      }
      row[i] = static_cast<uint8_t>(x);
    }
    for (uint32_t px = 0; px < img.width; ++px)
      for (int k = 0; k < 3; ++k)
        img.rgb[3 * (size_t(y) * img.width + px) + k] = row[px * bytes_pp + k];
    prev.swap(row);
  }
  return true;
}

TEST_F(ReportPage, AScreenshotShowsThePianoRoll) {
  std::string dir = fresh_dir("shot");
  std::string page = make_page(dir);
  ProcessResult dom = chromium({"--dump-dom"}, page);
  ASSERT_TRUE(dom.exited(0)) << dom.err;
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(
      std::sscanf(attribute(dom.out, "roll", "data-box").c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4)
      << attribute(dom.out, "roll", "data-box");
  std::string png = dir + "/shot.png";
  ProcessResult r = chromium({"--screenshot=" + png}, page);
  ASSERT_TRUE(r.exited(0)) << r.err;
  Image img;
  std::string why;
  ASSERT_TRUE(read_png(png, img, why)) << why;
  ASSERT_GT(img.height, static_cast<uint32_t>(y + 200)) << "the roll is on the picture";
  // In the roll: the card's PSG notes (blue), its FM notes (green) and the
  // dropped voices' notes (red), in the part of it the picture holds.
  int blue = 0, green = 0, red = 0, other = 0;
  for (uint32_t py = y; py < std::min<uint32_t>(img.height, y + h); ++py) {
    for (uint32_t px = x; px < std::min<uint32_t>(img.width, x + w); ++px) {
      const uint8_t* p = img.at(px, py);
      if (p[2] > 150 && p[0] < 120 && p[1] < 160) {
        ++blue;
      } else if (p[1] > 120 && p[0] < 100 && p[2] < 120) {
        ++green;
      } else if (p[0] > 180 && p[1] < 100 && p[2] < 100) {
        ++red;
      } else if (p[0] < 240 || p[1] < 240 || p[2] < 240) {
        ++other;
      }
    }
  }
  EXPECT_GT(blue, 500);
  EXPECT_GT(green, 500);
  EXPECT_GT(red, 500);
  EXPECT_GT(other, 1000);
}

}  // namespace
