// The BandLimitedOscillator against the series it sums, its period latch and
// its integrator; the BandLimitedSynth's voices driving two of them.
#include "instruments/band_limited_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/pitch_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/band_limited_oscillator.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// x × (sum of r^k cos(kθ) over k = 1 .. M − 1), summed term by term.
double DirectImpulse(double x, double r, int m, double theta) {
  // m is exclusive, as term_count is: 51 sums harmonics 1 to 50. At theta = 0 every cosine is 1,
  // which gives the peak.
  double sum = 0.0;
  for (int k = 1; k < m; ++k) sum += std::pow(r, k) * std::cos(k * theta);
  return x * sum;
}

TEST(BandLimitedOscillatorTest, LeakCoefficientAndFirstStepImpulse) {
  BandLimitedOscillator osc;
  // The coefficient is stored negative; the leak test further down multiplies by the same
  // magnitude as a positive pole.
  EXPECT_EQ(osc.leak, -0.9993718862533569f);
  EXPECT_EQ(osc.roll_off_base, 0.5f);
  EXPECT_EQ(osc.input_gain, 0.5f);

  // Period 100: harmonics 1..50, weights falling to 0.5 at harmonic 50.
  const float y = osc.Step(0.01);
  // A new oscillator takes over the increment on its very first step, without a period to wait
  // for.
  EXPECT_EQ(osc.latched_increment, 0.01f);
  EXPECT_EQ(osc.period, 100.0f);
  EXPECT_EQ(osc.term_count, 51.0f);
  // Fifty factors of this ratio multiply to 0.5, the weight of the highest harmonic.
  EXPECT_EQ(osc.ratio, static_cast<float>(std::pow(0.5, 1 / 50.0)));
  EXPECT_NEAR(std::pow(static_cast<double>(osc.ratio), 50), 0.5, 1e-6);
  // The angle is 0 because the step computes its impulse from the phase before advancing it.
  const double impulse = DirectImpulse(0.01, osc.ratio, 51, 0.0);
  EXPECT_NEAR(osc.previous_impulse, impulse, 1e-5 * impulse);
  // With no earlier output to leak, the first output is just the impulse times input_gain.
  EXPECT_NEAR(y, 0.5 * impulse, 1e-5 * impulse);
  EXPECT_EQ(osc.phase, 0.01f);
}

TEST(BandLimitedOscillatorTest, ClosedFormMatchesTheSeriesThroughAPeriod) {
  // The periods differ in kind: 100 frames, about 270.27 frames, and as few as 5.
  for (const double x : {0.01, 0.0037, 0.2}) {
    SCOPED_TRACE(x);
    BandLimitedOscillator osc;
    // This step sets term_count and ratio, which the expected series below needs.
    osc.Step(x);
    const int m = static_cast<int>(osc.term_count);
    double peak = 0.0;
    for (int i = 0; i < static_cast<int>(1 / x); ++i) {
      // Read before Step, which moves the phase on. The factor is 2π rounded to float.
      const float theta = static_cast<float>(static_cast<double>(osc.phase) * 6.2831854820251465);
      osc.Step(x);
      const double expected = DirectImpulse(x, osc.ratio, m, theta);
      peak = std::max(peak, std::fabs(expected));
      // Checks the impulse and not the output, which also carries the integrator's past.
      ASSERT_NEAR(osc.previous_impulse, expected, 2e-4) << i;
    }
    // Keeps the comparison from passing on values that are all close to zero.
    EXPECT_GT(peak, 0.1);
  }
}

TEST(BandLimitedOscillatorTest, NewIncrementWaitsForThePeriodStart) {
  BandLimitedOscillator osc;
  for (int i = 0; i < 30; ++i) osc.Step(0.01);
  // The phase the latched increment reaches, added up in floats.
  float phase = osc.phase;
  int steps_left = 0;
  while (phase < 1.0f) {
    phase = phase + 0.01f;
    ++steps_left;
  }
  // Even the step that carries the phase to 1 or beyond still uses the old increment; the change
  // comes with the step after it.
  for (int i = 0; i < steps_left; ++i) {
    osc.Step(0.02);
    ASSERT_EQ(osc.latched_increment, 0.01f) << i;
    ASSERT_EQ(osc.term_count, 51.0f);
  }
  osc.Step(0.02);
  EXPECT_EQ(osc.latched_increment, 0.02f);
  EXPECT_EQ(osc.period, 50.0f);
  // A period of 50 frames has room for 25 harmonics, plus one for the exclusive bound.
  EXPECT_EQ(osc.term_count, 26.0f);
  // The part of the phase beyond 1 is carried into the new period before the new increment is
  // added.
  EXPECT_EQ(osc.phase, static_cast<float>(static_cast<double>(phase) - 1.0) + 0.02f);
}

TEST(BandLimitedOscillatorTest, AboveHalfACyclePerFrameOnlyTheLeakRemains) {
  BandLimitedOscillator osc;
  // Starts from a non-zero output, so that the decay has something to act on.
  osc.previous_output = 0.5f;
  float previous = osc.previous_output;
  const double pole = 0.9993718862533569;
  for (int i = 0; i < 20; ++i) {
    const float y = osc.Step(0.6);
    // One term means an empty series, as the harmonics run from 1 up to but not including
    // term_count.
    ASSERT_EQ(osc.term_count, 1.0f);
    ASSERT_LT(std::fabs(osc.previous_impulse), 1e-6f) << i;
    ASSERT_NEAR(y, pole * previous, 1e-6) << i;
    previous = y;
  }
  // Twenty steps of the pole leave about 0.9875 of the start value, or 0.494, which is below
  // 0.495.
  EXPECT_LT(previous, 0.5f * 0.99);
}

class BandLimitedSynthTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so all its tests use the same tables.
  static void SetUpTestSuite() {
    RestartRandomSource();
    BuildSharedTables();
  }

  static std::vector<std::uint8_t> Row(std::initializer_list<std::pair<int, std::uint8_t>> cells, std::uint8_t note) {
    // Columns not listed in cells hold kNoChange, so a row states just what it sets.
    std::vector<std::uint8_t> row(kBandLimitedNote0 + 1, kNoChange);
    row[kBandLimitedNote0] = note;
    for (const auto& [column, value] : cells) row[static_cast<std::size_t>(column)] = value;
    return row;
  }

  static std::unique_ptr<BandLimitedSynth> Make(const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
    return std::make_unique<BandLimitedSynth>(static_cast<int>(rows.size()), cells.data(), 1);
  }
};

TEST_F(BandLimitedSynthTest, VoiceMixesItsOscillatorsAtThePitchFactor) {
  PitchTable pitch{};
  BuildPitchTable(pitch);
  auto synth = Make({Row({{kBandLimitedPitchOffset, 133},
                          {kBandLimitedOsc2Tune, 100},
                          {kBandLimitedAttack, 0},
                          {kBandLimitedDecay, 0},
                          {kBandLimitedSustain, 128},
                          {kBandLimitedHold, 254},
                          {kBandLimitedFilterMode, 0}},
                         0x51)});
  // The row has to be played before rendering, as it starts the note and sets the voice's
  // parameters.
  synth->Tick();
  const std::vector<StereoFrame> out = test::RenderFrames(*synth, 2000);
  const BandLimitedVoice& v = synth->voice(0);
  EXPECT_EQ(v.increment1, static_cast<float>(pitch[0x51] * 0.5 / 44100.0));
  // Two oscillators of our own, stepped by the same products.
  const double pitch_factor = static_cast<float>(std::pow(1.0594631433486938, 0.5));
  // The offset 133 lies 5 above 128 and gives half a semitone, so one step is a tenth of a
  // semitone.
  ASSERT_EQ(v.state.pitch_factor, static_cast<float>(pitch_factor));
  BandLimitedOscillator o1;
  BandLimitedOscillator o2;
  for (int i = 0; i < 2000; ++i) {
    const float a = o1.Step(pitch_factor * v.increment1);
    const float b = o2.Step(pitch_factor * v.increment2);
    // Added in double and rounded to float once; another order of rounding could break the exact
    // comparison below.
    const float mix = static_cast<float>((static_cast<double>(b) + a) * 0.5);
    ASSERT_EQ(out[static_cast<std::size_t>(i)].left, static_cast<float>(0.5 * mix)) << i;
  }
  // Comparing the raw bytes covers the complete oscillator state, including fields that no other
  // check here names.
  EXPECT_EQ(std::memcmp(&o1, &v.oscillator1, sizeof o1), 0);
  EXPECT_EQ(std::memcmp(&o2, &v.oscillator2, sizeof o2), 0);
  // Mode 0 never touches the filter.
  EXPECT_EQ(v.state.filter.f, 0.0f);
  EXPECT_EQ(v.state.filter.low, 0.0f);
}

TEST_F(BandLimitedSynthTest, NoteOnMidPeriodKeepsTheOldPitchUntilThePeriodEnds) {
  PitchTable pitch{};
  BuildPitchTable(pitch);
  const auto increment = [&pitch](std::uint8_t note) { return static_cast<float>(pitch[note] * 0.5 / 44100.0); };
  // Row 1's note goes to voice B (A sounds); row 2's restarts B.
  auto synth = Make({Row({{kBandLimitedPitchOffset, 128},
                          {kBandLimitedOsc2Tune, 128},
                          {kBandLimitedSustain, 128},
                          {kBandLimitedHold, 254},
                          {kBandLimitedRelease, 10}},
                         0x41),
                     Row({}, 0x45), Row({}, 0x61)});
  synth->Tick();
  synth->Tick();
  // Takes voice B into the middle of a period, so that the next note has to wait.
  test::RenderFrames(*synth, 10);
  const BandLimitedVoice& b = synth->voice(1);
  // Copied now, because b refers to the live voice and its phase changes with rendering.
  const float phase = b.oscillator1.phase;
  ASSERT_EQ(b.oscillator1.latched_increment, increment(0x45));

  synth->Tick();
  // The voice has the new increment at once, while the oscillators keep the one they latched.
  EXPECT_EQ(b.increment1, increment(0x61));
  EXPECT_EQ(b.oscillator1.phase, phase);  // the note on leaves the oscillators alone
  EXPECT_EQ(b.state.attack_count, 0u);
  // Frames left in the current period of the old note.
  float p = phase;
  int frames = 0;
  while (p < 1.0f) {
    p = p + increment(0x45);
    ++frames;
  }
  // Renders up to the end of the old period, so both oscillators must still hold the old
  // increment.
  test::RenderFrames(*synth, frames);
  EXPECT_EQ(b.oscillator1.latched_increment, increment(0x45));
  EXPECT_EQ(b.oscillator2.latched_increment, increment(0x45));
  // The next frame opens a new period. Both oscillators switch together because equal tuning gives
  // them the same increment and phase.
  test::RenderFrames(*synth, 1);
  EXPECT_EQ(b.oscillator1.latched_increment, increment(0x61));
  EXPECT_EQ(b.oscillator2.latched_increment, increment(0x61));
}

}  // namespace
}  // namespace qel
