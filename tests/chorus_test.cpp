// Chorus: a sine-swept read of a ring of left inputs, mixed by mode.
#include "effects/chorus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "dsp/denormal.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::Frames;
using test::MakeTicked;
using test::RenderAll;

// Left input n + 1 (exact in float), right input −(n + 1) / 2.
std::vector<StereoFrame> Ramp(int frames, int first = 0) {
  std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float v = static_cast<float>(first + i + 1);
    out[static_cast<std::size_t>(i)] = {v, -v / 2};
  }
  return out;
}

TEST(ChorusTest, RateZeroDelaysByAConstantDistance) {
  // Rate 0: the distance is 1.1 × depth. A whole distance reads one slot; a
  // fraction interpolates the ramp, so the ramp comes back shifted by it.
  struct Case {
    std::uint8_t depth;
    double distance;
  } const kCases[] = {{10, 11.0}, {20, 22.0}, {100, 110.0}, {3, 3.3}, {7, 7.7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.depth));
    auto chorus = MakeTicked<Chorus>({{0, c.depth, Chorus::kReplace}});
    std::vector<StereoFrame> out = Ramp(400);
    EXPECT_TRUE(RenderAll(*chorus, out));
    for (int n = 120; n < 400; ++n) {
      const StereoFrame& f = out[static_cast<std::size_t>(n)];
      ASSERT_NEAR(f.left, n + 1 - c.distance, 2e-5) << n;
      ASSERT_EQ(f.left, f.right);
    }
  }
}

TEST(ChorusTest, HalfDistancesRoundBothReadsByTheParityOfThePosition) {
  // Depth 5 at rate 0 gives D = 5.5: k = 6, frac = −0.5. For an even write
  // position both reads land on p − 6; for an odd one they are p − 5 and
  // p − 7, so y = 1.5 × x[p − 5] − 0.5 × x[p − 7].
  auto chorus = MakeTicked<Chorus>({{0, 5, Chorus::kReplace}});
  std::vector<StereoFrame> out = Ramp(64);
  RenderAll(*chorus, out);
  for (int p = 8; p < 64; ++p) {
    const double x5 = p - 5 + 1, x6 = p - 6 + 1, x7 = p - 7 + 1;
    const double expected = p % 2 == 0 ? x6 : 1.5 * x5 - 0.5 * x7;
    EXPECT_EQ(out[static_cast<std::size_t>(p)].left, static_cast<float>(expected)) << p;
  }
}

TEST(ChorusTest, DepthZeroReadsTheInputOfOneRingAgo) {
  auto chorus = MakeTicked<Chorus>({{80, 0, Chorus::kReplace}});
  const int ring = Chorus::kLineFrames;
  // In rows of 4,410 frames, until the ring has wrapped once and a bit.
  std::vector<StereoFrame> all;
  for (int start = 0; start < ring + 8820; start += 4410) {
    std::vector<StereoFrame> row = Ramp(4410, start);
    RenderAll(*chorus, row);
    all.insert(all.end(), row.begin(), row.end());
  }
  for (int n = 0; n < ring; n += 997) EXPECT_EQ(all[static_cast<std::size_t>(n)].left, kDenormalOffset) << n;
  for (int n = ring; n < ring + 8820; n += 37) {
    EXPECT_EQ(all[static_cast<std::size_t>(n)].left, static_cast<float>(n - ring + 1)) << n;
  }
}

TEST(ChorusTest, TheSineSweepsTheDistance) {
  // Rate 51 is 2 Hz, depth 100: the ramp returns shifted by
  // (sin(2π × 2 × n / 44,100) + 1.1) × 100 frames, within the float
  // precision of the phase and of the ramp.
  auto chorus = MakeTicked<Chorus>({{51, 100, Chorus::kReplace}});
  std::vector<StereoFrame> out = Ramp(6000);
  RenderAll(*chorus, out);
  for (int n = 300; n < 6000; n += 7) {
    const double distance = (std::sin(2 * 3.14159 * 2.0 * n / 44100.0) + 1.1) * 100.0;
    ASSERT_NEAR(out[static_cast<std::size_t>(n)].left, n + 1 - distance, 2e-3) << n;
  }
}

TEST(ChorusTest, ModesCombineTheWetSampleWithBothChannels) {
  using Mix = std::function<double(double dry, double wet)>;
  struct Case {
    std::uint8_t mode;
    Mix left, right;
  } const kCases[] = {
      {Chorus::kReplace, [](double, double y) { return y; }, [](double, double y) { return y; }},
      {Chorus::kAdd, [](double x, double y) { return x + y; }, [](double x, double y) { return x + y; }},
      {Chorus::kSubtract, [](double x, double y) { return x - y; }, [](double x, double y) { return x - y; }},
      {Chorus::kReversedSubtract, [](double x, double y) { return y - x; }, [](double x, double y) { return y - x; }},
      {Chorus::kMultiply, [](double x, double y) { return x * y; }, [](double x, double y) { return y * x; }},
      {5, [](double x, double) { return x; }, [](double x, double) { return x; }},
      {254, [](double x, double) { return x; }, [](double x, double) { return x; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.mode));
    // Depth 10 at rate 0: the wet sample is the left input 11 frames ago.
    auto chorus = MakeTicked<Chorus>({{0, 10, c.mode}});
    const std::vector<StereoFrame> in = Ramp(100);
    std::vector<StereoFrame> out = in;
    RenderAll(*chorus, out);
    for (std::size_t n = 11; n < out.size(); ++n) {
      const double y = in[n - 11].left;
      ASSERT_EQ(out[n].left, static_cast<float>(c.left(in[n].left, y))) << n;
      ASSERT_EQ(out[n].right, static_cast<float>(c.right(in[n].right, y))) << n;
    }
  }
}

TEST(ChorusTest, PassModesKeepRecording) {
  // Mode 7 for 50 frames, then replace: the line is up to date.
  const std::vector<std::uint8_t> cells = test::ColumnMajor({{0, 10, 7}, {255, 255, Chorus::kReplace}});
  Chorus chorus(2, cells.data());
  chorus.Tick();
  std::vector<StereoFrame> first = Ramp(50);
  RenderAll(chorus, first);
  chorus.Tick();
  std::vector<StereoFrame> second = Ramp(20, 50);
  RenderAll(chorus, second);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(second[static_cast<std::size_t>(i)].left, 50 + i + 1 - 11) << i;
}

}  // namespace
}  // namespace qel
