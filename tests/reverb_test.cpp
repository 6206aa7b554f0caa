// Reverb: eight combs shared by both channels; echo times, gains, the
// quiet-NaN guard.
#include "effects/reverb.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "dsp/denormal.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::Frames;
using test::MakeTicked;
using test::RenderAll;

// Frames at which an echo stands clearly above the ~1e-24 floor.
std::vector<int> EchoFrames(const std::vector<StereoFrame>& out, bool left, int from) {
  std::vector<int> frames;
  for (int i = from; i < static_cast<int>(out.size()); ++i) {
    const float v = left ? out[static_cast<std::size_t>(i)].left : out[static_cast<std::size_t>(i)].right;
    if (std::fabs(v) > 1e-3f) frames.push_back(i);
  }
  return frames;
}

TEST(ReverbTest, FirstPassEchoTimesPerChannel) {
  // Comb mix 254: each comb outputs almost only its delayed sample. Even
  // combs return a left impulse on the left after L / 2 frames, odd combs on
  // the right after (L − 1) / 2; a right impulse crosses after (L + 1) / 2.
  auto reverb = MakeTicked<Reverb>({{0, 254, 0, 254, 0}});
  std::vector<StereoFrame> left_impulse = Frames(700, 0.0f, 0.0f);
  left_impulse[0].left = 1.0f;
  EXPECT_TRUE(RenderAll(*reverb, left_impulse));
  EXPECT_EQ(EchoFrames(left_impulse, true, 1), (std::vector<int>{558, 594, 650, 678}));
  EXPECT_EQ(EchoFrames(left_impulse, false, 0), (std::vector<int>{569, 605, 638, 689}));
  // Each first echo is the impulse times comb mix times wet.
  const double mix_wet = 254.0 / 255.0 * (254.0 / 255.0);
  EXPECT_NEAR(left_impulse[558].left, mix_wet, 1e-6);
  EXPECT_NEAR(left_impulse[569].right, mix_wet, 1e-6);

  auto crossed = MakeTicked<Reverb>({{0, 254, 0, 254, 0}});
  std::vector<StereoFrame> right_impulse = Frames(700, 0.0f, 0.0f);
  right_impulse[0].right = 1.0f;
  RenderAll(*crossed, right_impulse);
  EXPECT_EQ(EchoFrames(right_impulse, false, 1), (std::vector<int>{558, 594, 650, 678}));
  EXPECT_EQ(EchoFrames(right_impulse, true, 0), (std::vector<int>{570, 606, 639, 690}));
}

TEST(ReverbTest, FeedbackScalesTheSecondPass) {
  // Only comb 0 returns at frame 1,116 (its second pass): comb mix × feedback.
  struct Case {
    std::uint8_t feedback;
    double gain;
  } const kCases[] = {{0, 0.7300000190734863}, {254, 0.97902}, {128, 128 / 255.0 * 0.25 + 0.73}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.feedback));
    auto reverb = MakeTicked<Reverb>({{0, 254, c.feedback, 254, 0}});
    std::vector<StereoFrame> out = Frames(1200, 0.0f, 0.0f);
    out[0].left = 1.0f;
    RenderAll(*reverb, out);
    EXPECT_NEAR(out[1116].left, 254.0 / 255.0 * (254.0 / 255.0) * c.gain, 1e-5);
    EXPECT_NEAR(out[1115].left, 0.0, 1e-6);
  }
}

TEST(ReverbTest, CombMixZeroPassesEightTimesTheInputWhileTheLinesFill) {
  // dry x plus wet × (8 × x): no echo is heard, but the lines hold the
  // input, and a later comb mix lets it out at the echo time.
  auto reverb = MakeTicked<Reverb>({{254, 254, 0, 0, 0}, {0, 254, 255, 254, 255}});
  std::vector<StereoFrame> first = Frames(300, 0.0f, 0.0f);
  first[0] = {0.125f, 0.0f};
  RenderAll(*reverb, first);
  EXPECT_FLOAT_EQ(first[0].left, 0.125 * 9.0 * 254 / 255.0);
  for (int i = 1; i < 300; ++i) EXPECT_NEAR(first[static_cast<std::size_t>(i)].left, 0.0f, 1e-20) << i;
  reverb->Tick();
  std::vector<StereoFrame> tail = Frames(300, 0.0f, 0.0f);
  EXPECT_TRUE(RenderAll(*reverb, tail));                                       // no input: the tail alone
  EXPECT_NEAR(tail[258].left, 0.125 * 254.0 / 255.0 * (254.0 / 255.0), 1e-6);  // frame 558 of the run
  EXPECT_NEAR(tail[257].left, 0.0, 1e-9);
}

TEST(ReverbTest, QuietNanIsZeroedBeforeAnythingElse) {
  const float quiet[] = {std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0x7FFFFFFFu),
                         std::bit_cast<float>(0xFFC00000u), std::bit_cast<float>(0xFFC12345u)};
  for (float nan : quiet) {
    auto reverb = MakeTicked<Reverb>({{254, 200, 200, 200, 0}});
    std::vector<StereoFrame> out = Frames(1500, 0.0f, 0.0f);
    out[0] = {nan, nan};
    RenderAll(*reverb, out);
    for (const StereoFrame& f : out) {
      ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
      ASSERT_LT(std::fabs(f.left), 1e-20f);
    }
  }
  // Infinities and signalling NaNs are not quiet NaNs: they pass the guard.
  const float others[] = {std::numeric_limits<float>::infinity(), std::bit_cast<float>(0x7F800001u)};
  for (float x : others) {
    auto reverb = MakeTicked<Reverb>({{254, 0, 0, 0, 0}});
    StereoFrame frame{x, 0.0f};
    reverb->Render(&frame, 1);
    EXPECT_FALSE(std::isfinite(frame.left));
  }
}

TEST(ReverbTest, TheGuardTakesEverySampleOfACallOnItsOwn) {
  // A quiet NaN and a signalling NaN side by side at every position of a
  // few frames: only the quiet one is zeroed, wherever it falls.
  const float quiet = std::bit_cast<float>(0xFFC12345u);
  const float signalling = std::bit_cast<float>(0x7F800001u);
  constexpr int kSamples = 10;
  for (int at = 0; at < kSamples; ++at) {
    auto reverb = MakeTicked<Reverb>({{254, 0, 0, 0, 0}});
    std::vector<StereoFrame> frames = Frames(kSamples / 2, 0.0f, 0.0f);
    float* samples = reinterpret_cast<float*>(frames.data());
    samples[at] = quiet;
    samples[(at + 1) % kSamples] = signalling;
    reverb->Render(frames.data(), kSamples / 2);
    for (int s = 0; s < kSamples; ++s) {
      if (s == (at + 1) % kSamples) {
        EXPECT_TRUE(std::isnan(samples[s])) << at << " " << s;
      } else {
        EXPECT_EQ(samples[s], 0.0f) << at << " " << s;
      }
    }
  }
}

TEST(ReverbTest, TheIgnoredColumnChangesNothing) {
  auto a = MakeTicked<Reverb>({{100, 200, 150, 180, 0}});
  auto b = MakeTicked<Reverb>({{100, 200, 150, 180, 254}});
  std::vector<StereoFrame> x = Frames(3000, 0.0f, 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = {std::sin(i * 0.01f), std::cos(i * 0.013f)};
  std::vector<StereoFrame> y = x;
  RenderAll(*a, x);
  RenderAll(*b, y);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(y[i])) << i;
  }
}

}  // namespace
}  // namespace qel
