// Equalizer: three bands in series over the interleaved left/right stream.
#include "effects/equalizer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "dsp/state_variable_filter.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::MakeTicked;
using test::RenderAll;
using Row = std::vector<std::uint8_t>;

// A cell of 255 leaves its parameter as the earlier row set it, so a second row can change one
// value alone.
constexpr std::uint8_t kKeep = 255;

// `offset` is the index of the first frame: Signal(300, 300) carries on where Signal(300) stopped,
// so two renders see one unbroken input. The channels differ, so a swap of left and right would
// show.
std::vector<StereoFrame> Signal(int frames, int offset = 0) {
  std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i + offset);
    out[static_cast<std::size_t>(i)] = {std::sin(t * 0.03f) + 0.4f * std::sin(t * 0.9f), std::sin(t * 0.11f)};
  }
  return out;
}

// The three bands written out from their description: a cut blends from the
// cut output back to x by g / 128, a boost adds the boost output times
// (g − 128) / 127 × 20. One filter call per band and sample.
struct Reference {
  // Cells 0 to 2 are the gains, followed by a frequency and resonance pair per band. The low
  // band's frequency is its cell times 2 (50 gives 100); the others scale to 44,100 (40 gives
  // about 6,917.6).
  explicit Reference(const Row& r) : gains{r[0], r[1], r[2]} {
    SetSvf(bands[0], static_cast<float>(r[3] * 2.0), static_cast<float>(r[4] / 255.0));
    SetSvf(bands[1], static_cast<float>(r[5] / 255.0 * 44100.0), static_cast<float>(r[6] / 255.0));
    SetSvf(bands[2], static_cast<float>(r[7] / 255.0 * 44100.0), static_cast<float>(r[8] / 255.0));
  }
  // Each band's output feeds the next, and each call advances all three filters, so calls must
  // come in the same order as the unit's samples.
  float Sample(float x) {
    static constexpr int kCut[3] = {kSvfHighPass, kSvfNotch, kSvfLowPass};
    static constexpr int kBoost[3] = {kSvfLowPass, kSvfBandPass, kSvfHighPass};
    for (int b = 0; b < 3; ++b) {
      const int g = gains[b];
      // A gain of 128 lands here with a blend of 1, which gives x back, yet the filter is still
      // run and its state moves on. A gain of 64 lies halfway between the cut output and x.
      if (g <= 128) {
        const float y = ProcessSvf(bands[b], x, kCut[b]);
        x = static_cast<float>(y + (static_cast<double>(x) - y) * (g / 128.0));
      } else {
        const float k = static_cast<float>((g - 128) / 127.0 * 20.0);
        // The sum is formed in double and rounded to float once; the results are compared for
        // equality, so the rounding steps matter.
        x = static_cast<float>(x + static_cast<double>(ProcessSvf(bands[b], x, kBoost[b])) * k);
      }
    }
    return x;
  }
  // Left then right of each frame, in buffer order.
  void Expect(const std::vector<StereoFrame>& in, const std::vector<StereoFrame>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out[i].left, Sample(in[i].left)) << i;
      ASSERT_EQ(out[i].right, Sample(in[i].right)) << i;
    }
  }
  // Low, mid, high; a test can change a gain here without touching the filters' tuning.
  std::array<int, 3> gains;
  std::array<StateVariableFilter, 3> bands;
};

TEST(EqualizerTest, BandsCutAndBoostOverTheInterleavedStream) {
  const Row tuning = {0, 0, 0, 50, 100, 40, 60, 150, 30};
  struct Case {
    std::uint8_t low, mid, high;
  } const kCases[] = {
      {0, 128, 128},    // only the low filter's high-pass output is left
      {128, 0, 128},    // only the mid filter's notch output
      {128, 128, 0},    // only the high filter's low-pass output
      {129, 128, 128},  // adds 0.1575 × the low-pass output
      {254, 128, 128},  // adds 19.8425 × it
      {64, 200, 16},   {200, 64, 254}, {129, 129, 129},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.low) << " " << int(c.mid) << " " << int(c.high));
    Row row = tuning;
    row[0] = c.low;
    row[1] = c.mid;
    row[2] = c.high;
    // A new unit and a new reference per case, so no filter history leaks from one set of gains
    // into the next.
    auto eq = MakeTicked<Equalizer>({row});
    Reference ref(row);
    const std::vector<StereoFrame> in = Signal(400);
    std::vector<StereoFrame> out = in;
    EXPECT_TRUE(RenderAll(*eq, out));
    ref.Expect(in, out);
  }
  EXPECT_NEAR(static_cast<float>(1 / 127.0 * 20.0), 0.1575, 1e-4);
  EXPECT_NEAR(static_cast<float>(126 / 127.0 * 20.0), 19.8425, 1e-4);
}

TEST(EqualizerTest, UnityGainsPassTheInputWhileTheFiltersRun) {
  const std::vector<std::uint8_t> cells = test::ColumnMajor(
      {{128, 128, 128, 50, 100, 40, 60, 150, 30}, {0, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}});
  Equalizer eq(2, cells.data());
  Reference ref({128, 128, 128, 50, 100, 40, 60, 150, 30});
  eq.Tick();
  const std::vector<StereoFrame> in = Signal(300);
  std::vector<StereoFrame> out = in;
  RenderAll(eq, out);
  // Comparing the bits of both channels as one 64-bit word is stricter than ==, which treats 0 and
  // -0 as equal.
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(in[i])) << i;
    // The results are dropped: these calls only bring the reference's filters to the state the
    // unit's should have reached, ready for the second row.
    ref.Sample(in[i].left);
    ref.Sample(in[i].right);
  }
  // A row that changes only a gain retunes nothing: the states run on.
  eq.Tick();
  ref.gains[0] = 0;
  const std::vector<StereoFrame> next = Signal(300, 300);
  out = next;
  RenderAll(eq, out);
  ref.Expect(next, out);
}

// Left and right pass through the same filter state, so the right sample meets a state the left
// has just moved, and equal inputs come out different.
TEST(EqualizerTest, MonoInputReachesEachFilterTwicePerFrame) {
  auto eq = MakeTicked<Equalizer>({{128, 0, 128, 50, 100, 40, 60, 150, 30}});
  std::vector<StereoFrame> out = Signal(200);
  for (StereoFrame& f : out) f.right = f.left;
  RenderAll(*eq, out);
  int differing = 0;
  for (const StereoFrame& f : out) differing += f.left != f.right;
  EXPECT_GT(differing, 150);
}

TEST(EqualizerTest, ARowChangingOneResonanceRetunesThatBandWithItsStoredFrequency) {
  const Row first = {100, 150, 60, 50, 100, 40, 60, 150, 30};
  const std::vector<std::uint8_t> cells =
      test::ColumnMajor({first, {kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, 220}});
  Equalizer eq(2, cells.data());
  Reference ref(first);
  eq.Tick();
  std::vector<StereoFrame> in = Signal(200);
  std::vector<StereoFrame> out = in;
  RenderAll(eq, out);
  ref.Expect(in, out);
  eq.Tick();
  // Only the resonance cell changes, from 30 to 220; the frequency must still come from the first
  // row's 150. The running filter is retuned, not replaced, so it keeps the history of the first
  // block.
  SetSvf(ref.bands[2], static_cast<float>(150 / 255.0 * 44100.0), static_cast<float>(220 / 255.0));
  in = Signal(200, 200);
  out = in;
  RenderAll(eq, out);
  ref.Expect(in, out);
}

}  // namespace
}  // namespace qel
