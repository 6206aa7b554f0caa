// Glitch: gate, repeat, crush and slow-down, each counted from its trigger.
#include "effects/glitch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/test_support.h"

namespace qel {
namespace {

using test::Frames;
using test::RenderAll;
using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t kKeep = 255;

// Columns: trigger, gate length, repeat length, repeat style, crush bits,
// hold interval, speed, grain length.
Row GlitchRow(std::uint8_t trigger, std::uint8_t gate, std::uint8_t repeat, std::uint8_t style, std::uint8_t bits,
              std::uint8_t hold, std::uint8_t speed, std::uint8_t grain) {
  return {trigger, gate, repeat, style, bits, hold, speed, grain};
}

// A Glitch over `rows`, ticked once. Heap-allocated: it holds its capture.
std::unique_ptr<Glitch> Make(const test::Rows& rows) { return test::MakeTicked<Glitch>(rows); }

// Left input n + 1, right −(n + 1): every frame tells where it came from.
std::vector<StereoFrame> Ramp(int frames, int first = 0) {
  std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float v = static_cast<float>(first + i + 1);
    out[static_cast<std::size_t>(i)] = {v, -v};
  }
  return out;
}

TEST(GlitchTest, GatePattern) {
  // Gain at a frame after the trigger; a negative gain means untouched.
  struct Case {
    std::uint8_t gate;
    int frame;
    int gain_percent;
  } const kCases[] = {
      // G = 88: frames 0..87 pass, 88..175 fade 1.00 .. 0.13, no silence.
      {1, 0, -1},
      {1, 87, -1},
      {1, 88, 100},
      {1, 89, 99},
      {1, 175, 13},
      {1, 176, -1},
      {1, 264, 100},
      // G = 880: fade-out 880..979, silence 980..1660, fade-in 1661..1759.
      {10, 879, -1},
      {10, 880, 100},
      {10, 979, 1},
      {10, 980, 0},
      {10, 1660, 0},
      {10, 1661, 1},
      {10, 1759, 99},
      {10, 1760, -1},
      {10, 2640, 100},
      // G = 176: the fade-in starts above 0.01, at (200 − G) / 100.
      {2, 275, 1},
      {2, 276, 24},
      {2, 351, 99},
      {2, 352, -1},
      // Gate length 0 acts as 1.
      {0, 87, -1},
      {0, 88, 100},
      {0, 175, 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.gate) << " @" << c.frame);
    auto glitch = Make({GlitchRow(Glitch::kGate, c.gate, 1, 0, 0, 1, 0, 1)});
    std::vector<StereoFrame> out = Frames(c.frame + 1, 0.7f, -0.3f);
    EXPECT_TRUE(RenderAll(*glitch, out));
    const StereoFrame f = out.back();
    if (c.gain_percent < 0) {
      EXPECT_EQ(f.left, 0.7f);
      EXPECT_EQ(f.right, -0.3f);
    } else {
      const float gain = static_cast<float>(c.gain_percent / 100.0);
      EXPECT_EQ(f.left, static_cast<float>(0.7f * static_cast<double>(gain)));
      EXPECT_EQ(f.right, static_cast<float>(-0.3f * static_cast<double>(gain)));
    }
  }
}

TEST(GlitchTest, GateOfTenIsSilentOnlyInItsMiddle) {
  auto glitch = Make({GlitchRow(Glitch::kGate, 10, 1, 0, 0, 1, 0, 1)});
  std::vector<StereoFrame> out;
  for (int row = 0; row < 4; ++row) {  // rows of 500 frames: the count runs on
    std::vector<StereoFrame> part = Frames(500, 1.0f, 1.0f);
    RenderAll(*glitch, part);
    out.insert(out.end(), part.begin(), part.end());
  }
  for (int n = 0; n < 2000; ++n) {
    const float v = out[static_cast<std::size_t>(n)].left;
    const bool silent = n >= 980 && n <= 1660;
    ASSERT_EQ(v == 0.0f, silent) << n;
    if (n < 880 || n >= 1760) {
      ASSERT_EQ(v, 1.0f) << n;
    }
  }
}

TEST(GlitchTest, GateSilenceIsExactlyZeroForAnyInput) {
  auto glitch = Make({GlitchRow(Glitch::kGate, 10, 1, 0, 0, 1, 0, 1)});
  std::vector<StereoFrame> frames = Frames(1200, -0.5f, std::numeric_limits<float>::quiet_NaN());
  frames[1100] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  RenderAll(*glitch, frames);
  for (int n : {980, 1100, 1199}) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(frames[static_cast<std::size_t>(n)].left), 0u) << n;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(frames[static_cast<std::size_t>(n)].right), 0u) << n;
  }
}

TEST(GlitchTest, RepeatLoopsTheCapturedStart) {
  // P = 88. Style 0 repeats frames 0..87; style 1 plays them forwards, reads
  // frame P right after P − 1 at the turn, then runs back down to frame 1.
  struct Case {
    std::uint8_t style;
    int frame, source;
  } const kCases[] = {
      {0, 0, 0},    {0, 87, 87}, {0, 88, 0},        {0, 100, 12}, {0, 175, 87}, {0, 176, 0}, {0, 50000, 50000 % 88},
      {1, 87, 87},  {1, 88, 88}, {1, 89, 87},       {1, 175, 1},  {1, 176, 0},  {1, 177, 1}, {1, 264, 88},
      {1, 265, 87}, {2, 88, 88}, {2, 50000, 50000},  // other styles pass through
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.style) << " @" << c.frame);
    auto glitch = Make({GlitchRow(Glitch::kRepeat, 1, 1, c.style, 0, 1, 0, 1)});
    std::vector<StereoFrame> out = Ramp(c.frame + 1);
    RenderAll(*glitch, out);
    EXPECT_EQ(out.back().left, static_cast<float>(c.source + 1));
    EXPECT_EQ(out.back().right, -static_cast<float>(c.source + 1));
  }
  // Repeat length 0 acts as 1.
  auto zero = Make({GlitchRow(Glitch::kRepeat, 1, 0, 0, 0, 1, 0, 1)});
  std::vector<StereoFrame> out = Ramp(200);
  RenderAll(*zero, out);
  EXPECT_EQ(out[190].left, static_cast<float>(190 % 88 + 1));
}

TEST(GlitchTest, CrushRoundsToStepsAndHolds) {
  const float full = 1.0f;
  struct Case {
    std::uint8_t bits;
    float in, out;
  } const kCases[] = {
      {0, 0.3f, static_cast<float>(std::nearbyint(0.3 * 65536) / 65536)},
      {0, -0.123456f, static_cast<float>(std::nearbyint(-0.123456f * 65536.0) / 65536)},
      {32, 0.3f, static_cast<float>(std::nearbyint(0.3 * 65536) / 65536)},  // bits modulo 32
      {8, 0.3f, static_cast<float>(std::trunc(std::nearbyint(0.3 * 65536) / 256) * 256 / 65536)},
      {8, -0.3f, static_cast<float>(-std::trunc(std::nearbyint(0.3 * 65536) / 256) * 256 / 65536)},
      {16, 0.99999f, 0.0f},  // below full scale: 0
      {16, -0.99999f, 0.0f},
      {16, full, full},
      {31, 30000.0f, 0.0f},
      {31, -32768.0f, -32768.0f},  // −2^31 / 2^31 = −1 exactly
      // Out of the 32-bit range: saturated; NaN reads 0.
      {0, 1e30f, static_cast<float>(2147483647.0 / 65536)},
      {0, -1e30f, -32768.0f},
      {0, std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {0, std::numeric_limits<float>::infinity(), static_cast<float>(2147483647.0 / 65536)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.bits) << " " << c.in);
    auto glitch = Make({GlitchRow(Glitch::kCrush, 1, 1, 0, c.bits, 1, 0, 1)});
    StereoFrame frame{c.in, c.in};
    glitch->Render(&frame, 1);
    EXPECT_EQ(frame.left, c.out);
    EXPECT_EQ(frame.right, c.out);
  }
}

TEST(GlitchTest, CrushHoldIntervalSamplesEveryHFrames) {
  for (std::uint8_t hold : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{0}}) {
    SCOPED_TRACE(int(hold));
    const int h = hold == 0 ? 1 : hold;  // 0 acts as 1
    auto glitch = Make({GlitchRow(Glitch::kCrush, 1, 1, 0, 0, hold, 0, 1)});
    std::vector<StereoFrame> out = Ramp(30);
    for (StereoFrame& f : out) f = {f.left / 64, f.right / 64};  // multiples of 1/65,536: kept exactly
    const std::vector<StereoFrame> in = out;
    RenderAll(*glitch, out);
    for (int n = 0; n < 30; ++n) {
      EXPECT_EQ(out[static_cast<std::size_t>(n)].left, in[static_cast<std::size_t>(n - n % h)].left) << n;
    }
  }
}

TEST(GlitchTest, SlowDownAtFullSpeedReproducesTheInputFor88200Frames) {
  for (std::uint8_t grain : {std::uint8_t{1}, std::uint8_t{10}, std::uint8_t{254}}) {
    SCOPED_TRACE(int(grain));
    auto glitch = Make({GlitchRow(Glitch::kSlowDown, 1, 1, 0, 0, 1, 254, grain)});
    for (int start = 0; start < 92610; start += 4410) {
      std::vector<StereoFrame> row = Ramp(4410, start);
      const std::vector<StereoFrame> in = row;
      RenderAll(*glitch, row);
      for (int i = 0; i < 4410; ++i) {
        const StereoFrame expected = start + i < 88200 ? in[static_cast<std::size_t>(i)] : StereoFrame{0.0f, 0.0f};
        ASSERT_EQ(row[static_cast<std::size_t>(i)].left, expected.left) << start + i;
        ASSERT_EQ(row[static_cast<std::size_t>(i)].right, expected.right) << start + i;
      }
    }
  }
}

TEST(GlitchTest, SlowDownAtSpeedZeroReplaysTheFirstGrain) {
  // X = 80. Every grain restarts at capture frame 0 while the previous one,
  // at X + m, fades out over the first 64 frames.
  auto glitch = Make({GlitchRow(Glitch::kSlowDown, 1, 1, 0, 0, 1, 0, 10)});
  std::vector<StereoFrame> out = Ramp(800);
  RenderAll(*glitch, out);
  for (int n = 0; n < 80; ++n) EXPECT_EQ(out[static_cast<std::size_t>(n)].left, n + 1.0f) << n;
  for (int n = 80; n < 800; ++n) {
    const int m = n % 80;
    const double w = std::min(m, 64) / 64.0;
    const double expected = (m + 1) * w + (80 + m + 1) * (1 - w);
    ASSERT_EQ(out[static_cast<std::size_t>(n)].left, static_cast<float>(expected)) << n;
  }
}

TEST(GlitchTest, TriggersRestartAndModeZeroPasses) {
  // Row 2 repeats the gate trigger (the count restarts), row 3 triggers 0.
  const std::vector<std::uint8_t> cells =
      test::ColumnMajor({GlitchRow(Glitch::kGate, 1, 1, 0, 0, 1, 0, 1),
                         GlitchRow(Glitch::kGate, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep),
                         GlitchRow(0, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep)});
  auto glitch = std::make_unique<Glitch>(3, cells.data());
  glitch->Tick();
  std::vector<StereoFrame> out = Frames(50, 1.0f, 1.0f);
  RenderAll(*glitch, out);
  glitch->Tick();
  out = Frames(88, 1.0f, 1.0f);
  RenderAll(*glitch, out);
  for (const StereoFrame& f : out) EXPECT_EQ(f.left, 1.0f);  // frames 0..87 of a new run
  glitch->Tick();
  out = Frames(400, 0.5f, 0.5f);
  RenderAll(*glitch, out);
  for (const StereoFrame& f : out) EXPECT_EQ(f.left, 0.5f);
}

TEST(GlitchTest, UndefinedModesPassAndHoldTheCount) {
  for (std::uint8_t mode : {std::uint8_t{5}, std::uint8_t{100}, std::uint8_t{254}}) {
    auto glitch = Make({GlitchRow(mode, 1, 1, 0, 0, 1, 0, 1)});
    std::vector<StereoFrame> out = Ramp(300);
    const std::vector<StereoFrame> in = out;
    EXPECT_TRUE(RenderAll(*glitch, out));
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i].left, in[i].left);
  }
}

TEST(GlitchTest, ChangingGrainLengthsStayInsideTheCapture) {
  // Rows that keep changing the grain length while the grain start runs past
  // the captured part: reads beyond it give 0, and nothing reads out of the
  // buffer (the sanitizer run checks that).
  test::Rows rows = {GlitchRow(Glitch::kSlowDown, 1, 1, 0, 0, 1, 200, 254)};
  for (int r = 0; r < 80; ++r) {
    rows.push_back(GlitchRow(kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, static_cast<std::uint8_t>(150 + r),
                             static_cast<std::uint8_t>(r % 2 == 0 ? 1 : 254)));
  }
  const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
  auto glitch = std::make_unique<Glitch>(static_cast<int>(rows.size()), cells.data());
  int silent_tail = 0;
  for (int r = 0; r < 81; ++r) {
    glitch->Tick();
    std::vector<StereoFrame> out = Ramp(2000, r * 2000);
    RenderAll(*glitch, out);
    for (const StereoFrame& f : out) {
      ASSERT_TRUE(std::isfinite(f.left));
      ASSERT_LE(std::fabs(f.left), 162000.0f);
    }
    if (r == 80) {
      for (const StereoFrame& f : out) silent_tail += f.left == 0.0f;
    }
  }
  EXPECT_EQ(silent_tail, 2000);  // the grain start is past 88,200 by now
}

}  // namespace
}  // namespace qel
