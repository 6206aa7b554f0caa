// Delay: one circular line per channel of length × 340 frames.
#include "effects/delay.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "dsp/denormal.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::Frames;
using test::MakeTicked;
using test::RenderAll;

using Row = std::vector<std::uint8_t>;

// Columns: left/right dry, left/right wet, left/right length, two ignored,
// left/right feedback.
Row DelayRow(std::uint8_t dry, std::uint8_t wet, std::uint8_t left_length, std::uint8_t right_length,
             std::uint8_t feedback) {
  // Both channels get the same gains and feedback but separate lengths, so a test can tell them
  // apart by when their echoes arrive.
  return {dry, dry, wet, wet, left_length, right_length, 0, 0, feedback, feedback};
}

// Frames whose sample stands above the 1e-24 floor.
std::vector<int> Loud(const std::vector<StereoFrame>& out, bool left) {
  std::vector<int> frames;
  for (int i = 0; i < static_cast<int>(out.size()); ++i) {
    const StereoFrame& f = out[static_cast<std::size_t>(i)];
    // The limit lies far above the offset and far below the quietest echo in these tests, about
    // 0.125. Indices come out in ascending order, ready to compare with a literal list.
    if (std::fabs(left ? f.left : f.right) > 1e-6f) frames.push_back(i);
  }
  return frames;
}

TEST(DelayTest, FeedbackZeroGivesOneEchoAfterLengthTimes340Frames) {
  struct Case {
    std::uint8_t length;
    int echo;
  } const kCases[] = {{1, 340}, {2, 680}, {30, 10200}, {254, 86360}, {0, 340}};  // 0 acts as 1
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.length));
    // 254 is the largest usable gain, because 255 in a cell means no change.
    auto delay = MakeTicked<Delay>({DelayRow(254, 100, c.length, 7, 0)});
    // The extra 1,000 frames leave room for a wrong second echo at the short lengths: at length 1
    // it would fall on frame 680 of 1,340.
    std::vector<StereoFrame> out = Frames(c.echo + 1000, 0.0f, 0.0f);
    out[0].left = 1.0f;
    EXPECT_TRUE(RenderAll(*delay, out));
    // Frame 0 is the dry impulse itself; the other entry is its echo.
    EXPECT_EQ(Loud(out, true), (std::vector<int>{0, c.echo}));
    EXPECT_EQ(out[static_cast<std::size_t>(c.echo)].left, static_cast<float>(100 / 255.0));
    EXPECT_EQ(out[1].left, kDenormalOffset);  // dry 0 plus the offset
    EXPECT_TRUE(Loud(out, false).empty());    // the channels never mix
  }
}

// The first echo carries the wet gain alone and each later one gains a factor of feedback. On the
// left, frame 2,040 is the sixth echo (6 × 340), hence the fifth power; on the right it is the
// third (3 × 680), hence the square. Dry is 0, so frame 0 is missing from both lists.
TEST(DelayTest, EveryPassMultipliesByTheFeedback) {
  auto delay = MakeTicked<Delay>({DelayRow(0, 254, 1, 2, 128)});
  std::vector<StereoFrame> out = Frames(2100, 0.0f, 0.0f);
  out[0] = {1.0f, 0.5f};
  RenderAll(*delay, out);
  const double wet = 254 / 255.0;
  const double fb = 128 / 255.0;
  EXPECT_EQ(Loud(out, true), (std::vector<int>{340, 680, 1020, 1360, 1700, 2040}));
  EXPECT_EQ(Loud(out, false), (std::vector<int>{680, 1360, 2040}));
  EXPECT_NEAR(out[340].left, wet, 1e-7);
  EXPECT_NEAR(out[680].left, wet * fb, 1e-7);
  EXPECT_NEAR(out[2040].left, wet * std::pow(fb, 5), 1e-7);
  EXPECT_NEAR(out[2040].right, 0.5 * wet * fb * fb, 1e-7);
}

TEST(DelayTest, WetZeroStillFillsTheLineForALaterRow) {
  auto delay = MakeTicked<Delay>({DelayRow(200, 0, 1, 1, 0),
                                  {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                                  {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}});
  std::vector<StereoFrame> first = Frames(100, 0.0f, 0.0f);
  first[10] = {0.5f, -0.5f};
  RenderAll(*delay, first);
  // Rounded to float before the offset is added and again after it. At this size the offset
  // vanishes, so the value equals the plain dry sample.
  EXPECT_EQ(first[10].left, static_cast<float>(static_cast<float>(200 / 255.0 * 0.5) + 1e-24));
  EXPECT_EQ(Loud(first, true), (std::vector<int>{10}));
  // A row of no-change cells keeps everything; then wet goes up.
  delay->Tick();
  std::vector<StereoFrame> second = Frames(100, 0.0f, 0.0f);
  RenderAll(*delay, second);
  EXPECT_TRUE(Loud(second, true).empty());
  // The first row records with wet at 0, the second turns dry off and wet up, so whatever is heard
  // afterwards must come from the line.
  const std::vector<std::uint8_t> cells = test::ColumnMajor({DelayRow(200, 0, 1, 1, 0), DelayRow(0, 254, 1, 1, 0)});
  Delay later(2, cells.data());
  later.Tick();
  std::vector<StereoFrame> played = Frames(100, 0.0f, 0.0f);
  // Opposite signs show that each channel plays back its own line.
  played[10] = {0.5f, -0.5f};
  RenderAll(later, played);
  later.Tick();
  std::vector<StereoFrame> silent = Frames(300, 0.0f, 0.0f);
  EXPECT_TRUE(RenderAll(later, silent));  // no input: the echoes alone
  // Written at frame 10, the impulse returns at frame 350, which is index 250 after the 100 frames
  // already played.
  EXPECT_EQ(Loud(silent, true), (std::vector<int>{250}));
  EXPECT_NEAR(silent[250].left, 0.5 * 254 / 255.0, 1e-7);
  EXPECT_NEAR(silent[250].right, -0.5 * 254 / 255.0, 1e-7);
}

TEST(DelayTest, ShorteningUsesTheOldSlotOnceThenWraps) {
  // Length 3 (1,020 frames) until frame 500, then length 1 (340). Frame 500
  // still uses slot 500, then the position wraps to 501 mod 340 = 161, so the
  // impulse in slot 0 returns at frame 680, and what frame 500 wrote beyond
  // the new length is not heard.
  const std::vector<std::uint8_t> cells = test::ColumnMajor({DelayRow(0, 254, 3, 3, 0), DelayRow(0, 254, 1, 1, 0)});
  Delay delay(2, cells.data());
  delay.Tick();
  std::vector<StereoFrame> first = Frames(500, 0.0f, 0.0f);
  first[0].left = 1.0f;
  RenderAll(delay, first);
  delay.Tick();
  std::vector<StereoFrame> second = Frames(1000, 0.0f, 0.0f);
  // This second impulse tells the two wrapping orders apart. If the position wrapped before frame
  // 500 was processed, it would land in slot 160 and return at index 340 of this buffer. Written
  // to slot 500 instead, it lies outside the 340 slots still being visited.
  second[0].left = 0.5f;
  RenderAll(delay, second);
  // Frame 501 uses slot 161, so slot 0 comes round 179 frames later, at frame 680, which is index
  // 180 here.
  EXPECT_EQ(Loud(second, true), (std::vector<int>{180}));
  EXPECT_NEAR(second[180].left, 254 / 255.0, 1e-7);
}

TEST(DelayTest, IgnoredColumnsChangeNothing) {
  // Feedback is on and the lines are short, so over 2,000 frames a stray influence of the ignored
  // cells would keep recirculating into the output.
  auto a = MakeTicked<Delay>({{200, 180, 120, 90, 1, 2, 0, 0, 100, 150}});
  auto b = MakeTicked<Delay>({{200, 180, 120, 90, 1, 2, 77, 254, 100, 150}});
  std::vector<StereoFrame> x = Frames(2000, 0.0f, 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = {std::sin(i * 0.01f), std::cos(i * 0.013f)};
  // Copied before rendering, because RenderAll overwrites its buffer in place.
  std::vector<StereoFrame> y = x;
  RenderAll(*a, x);
  RenderAll(*b, y);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Comparing bits covers both channels at once and is stricter than float equality, which
    // treats 0 and −0 as the same.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(y[i])) << i;
  }
}

}  // namespace
}  // namespace qel
