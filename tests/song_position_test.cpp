// Positions given as a row, as BAR:ROW or as a time, and the player's status line.
#include "app/song_position.h"

#include <gtest/gtest.h>

#include "app/render_part.h"
#include "app/status_line.h"
#include "engine/unit.h"
#include "tests/test_support.h"

namespace qel {
namespace {

TEST(SongPosition, ParsesRowsBarsAndTimesAndRefusesTheRest) {
  struct Case {
    const char* text;
    int lines_per_beat;  // bars of 4 beats
    std::int64_t row;    // -1: refused
  };
  // Rows of 5,292 frames at 125 beats a minute and 4 lines a beat: 1.5 s
  // (66,150 frames) falls in row 12; at 3 lines a beat rows are 7,056 frames.
  const Case kCases[] = {
      {"0", 4, 0},      {"37", 4, 37},   {"24:0", 4, 384},      {"24:15", 4, 399}, {"0:03", 4, 3},   {"3:2", 3, 38},
      {"1.5", 4, 12},   {"1.5s", 4, 12}, {"1.5s", 3, 9},        {"0s", 4, 0},      {"24:16", 4, -1}, {"-1", 4, -1},
      {"+4", 4, -1},    {"1:-1", 4, -1}, {"", 4, -1},           {":", 4, -1},      {"3:", 4, -1},    {":3", 4, -1},
      {"1:2:3", 4, -1}, {"12 ", 4, -1},  {"1234567890", 4, -1}, {"1.5q", 4, -1},   {"-1s", 4, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ModulePlan plan = test::SilentPlan(100);
    plan.lines_per_beat = static_cast<std::uint8_t>(c.lines_per_beat);
    const std::vector<std::uint8_t> bytes = WriteModule(plan);
    const SongModule module = test::MustRead(bytes);
    std::string error;
    const std::optional<std::int64_t> row = ParseRow(c.text, module, &error);
    if (c.row < 0) {
      EXPECT_FALSE(row);
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    } else {
      ASSERT_TRUE(row) << error;
      EXPECT_EQ(*row, c.row);
      EXPECT_EQ(ParseRow(FormatBarRow(*row, RowsPerBar(module)), module, &error), row);
    }
  }
}

// Rows of different lengths: a master track that changes the tempo and the
// lines per beat, and rows past its end that keep its last length.
TEST(SongPosition, FrameOfARowFollowsTheMasterTrack) {
  ModulePlan plan = test::SilentPlan(9);
  plan.units[0].rows = {{kNoChange, kNoChange, kNoChange},
                        {kNoChange, kNoChange, 100},
                        {kNoChange, 8, kNoChange},
                        {kNoChange, kNoChange, kNoChange}};
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  const std::int64_t a = RowLengthFor(125, 4);
  const std::int64_t b = RowLengthFor(100, 4);
  const std::int64_t c = RowLengthFor(100, 8);
  const std::int64_t kExpected[] = {0, a, a + b, a + b + c, a + b + 2 * c, a + b + 3 * c};
  for (std::int64_t row = 0; row < 6; ++row) EXPECT_EQ(FrameOfRow(module, row), kExpected[row]) << row;
  EXPECT_EQ(FrameOfRow(module, 9), TotalFrames(module));
}

TEST(StatusLine, ShowsPositionTimeLevelAndTheUnitsThatFit) {
  PlayStatus s;
  s.row = 197;
  s.song_rows = 416;
  s.frame = 197 * 5250;
  s.song_frames = 416 * 5250;
  s.level = 0.5;  // −6.02 dBFS: 18 of 20 cells over −60..0 dB
  s.sounding.set(1).set(7).set(12);
  EXPECT_EQ(FormatStatusLine(s), " play  12:05/26:00 0:23.4/0:49.5 [##############--]  -6.0 dB units 1 7 12");
  // A song source's names stand for the indices; a unit without one keeps
  // its index.
  const std::vector<std::string> names = {"", "lead", "", "", "", "", "", ""};
  s.unit_names = &names;
  EXPECT_EQ(FormatStatusLine(s), " play  12:05/26:00 0:23.4/0:49.5 [##############--]  -6.0 dB units lead 7 12");
  s.unit_names = nullptr;

  s.paused = true;
  s.level = 0.0;
  s.sounding.reset();
  EXPECT_EQ(FormatStatusLine(s), " pause 12:05/26:00 0:23.4/0:49.5 [----------------]  -inf dB");

  // A narrow terminal: the units that do not fit are counted, and nothing
  // reaches the last column.
  s.paused = false;
  s.level = 1.0;
  for (int u = 1; u <= 40; ++u) s.sounding.set(static_cast<std::size_t>(u));
  const std::string line = FormatStatusLine(s);
  EXPECT_LE(line.size(), 79u);
  const std::string head = " play  12:05/26:00 0:23.4/0:49.5 [################]   0.0 dB units";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_NE(line.find(" 1 2 3 4"), std::string::npos);
  const std::size_t plus = line.rfind(" +");
  ASSERT_NE(plus, std::string::npos);
  const int shown = static_cast<int>(
      std::count(line.begin() + static_cast<long>(head.size()), line.begin() + static_cast<long>(plus), ' '));
  EXPECT_EQ(shown + std::stoi(line.substr(plus + 2)), 40);
  s.width = 71;  // room for the count alone
  EXPECT_EQ(FormatStatusLine(s), head + " +40");
  s.width = 30;
  EXPECT_EQ(FormatStatusLine(s), head.substr(0, 29));
}

}  // namespace
}  // namespace qel
