// Positions given as a row or as BAR:ROW, and the player's status line.
#include "app/song_position.h"

#include <gtest/gtest.h>

#include "app/status_line.h"
#include "engine/unit.h"
#include "tests/test_support.h"

namespace qel {
namespace {

TEST(SongPosition, ParsesRowsAndBarsAndRefusesTheRest) {
  struct Case {
    const char* text;
    int rows_per_bar;
    std::int64_t row;  // -1: refused
  };
  const Case kCases[] = {
      {"0", 16, 0},      {"37", 16, 37}, {"24:0", 16, 384}, {"24:15", 16, 399}, {"0:03", 16, 3}, {"3:2", 12, 38},
      {"24:16", 16, -1}, {"-1", 16, -1}, {"+4", 16, -1},    {"1:-1", 16, -1},   {"", 16, -1},    {":", 16, -1},
      {"3:", 16, -1},    {":3", 16, -1}, {"1:2:3", 16, -1}, {"1.5", 16, -1},    {"12 ", 16, -1}, {"1234567890", 16, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<std::int64_t> row = ParsePosition(c.text, c.rows_per_bar, &error);
    if (c.row < 0) {
      EXPECT_FALSE(row);
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    } else {
      ASSERT_TRUE(row);
      EXPECT_EQ(*row, c.row);
      EXPECT_EQ(ParsePosition(FormatBarRow(*row, c.rows_per_bar), c.rows_per_bar, &error), row);
    }
  }
}

// Rows of different lengths: a master track that changes the tempo and the
// lines per beat, and rows past its end that keep its last length.
TEST(SongPosition, FramesBeforeARowFollowTheMasterTrack) {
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
  for (std::int64_t row = 0; row < 6; ++row) EXPECT_EQ(FramesBefore(module, row), kExpected[row]) << row;
  EXPECT_EQ(FramesBefore(module, 9), TotalFrames(module));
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
