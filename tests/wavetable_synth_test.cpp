// The WavetableSynth's own oscillators: the unfiltered mix against square
// waves computed here, the silent shapes, the pitch offset and the
// oscillator 2 tune.
#include "instruments/wavetable_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/pitch_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr std::uint8_t kNote = 0x41;

class WavetableSynthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RestartRandomSource();
    BuildSharedTables();
  }

  // Square oscillator 1 at level 254 / 255, oscillator 2 silent by its level,
  // sustain 0.5 held for 25 s; `first` overrides cells of row 0.
  static std::vector<std::uint8_t> SquareRow(std::initializer_list<std::pair<int, std::uint8_t>> first) {
    std::vector<std::uint8_t> row(kWavetableRowWidth - 9, 0);  // one note column
    row[kWavetablePitchOffset] = 128;
    row[kWavetableOsc1Shape] = kWaveSquare;
    row[kWavetableOsc1Level] = 254;  // 255 would keep the level at 0
    row[kWavetableOsc2Tune] = 128;
    row[kWavetableSustain] = 128;
    row[kWavetableHold] = 254;
    row[kWavetableRelease] = 1;
    row[kWavetableNote0] = kNote;
    for (const auto& [column, value] : first) row[static_cast<std::size_t>(column)] = value;
    return row;
  }

  static std::vector<std::uint8_t> ChangeRow(std::initializer_list<std::pair<int, std::uint8_t>> cells) {
    std::vector<std::uint8_t> row(kWavetableRowWidth - 9, kNoChange);
    row[kWavetableNote0] = 0;
    for (const auto& [column, value] : cells) row[static_cast<std::size_t>(column)] = value;
    return row;
  }

  static std::unique_ptr<WavetableSynth> Make(const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
    return std::make_unique<WavetableSynth>(static_cast<int>(rows.size()), cells.data(), 1);
  }
};

TEST_F(WavetableSynthTest, UnfilteredModesPassTheMixAndLeaveTheFilterAlone) {
  PitchTable pitch{};
  BuildPitchTable(pitch);
  // The square's sign from the phase the voice should reach, frame by frame.
  const float increment = static_cast<float>(pitch[kNote] * 0.5 / 44100.0);
  // Out = sustain 0.5 × mix, mix = level × ±1 × 0.5: exact in floats.
  const float out_level = static_cast<float>(254 / 255.0) / 4;
  std::vector<float> expected;
  float phase = 0.0f;
  for (int i = 0; i < 700; ++i) {
    expected.push_back(phase < 0.5f ? out_level : -out_level);
    phase = phase + increment;
    if (phase > 1.0f) phase -= 1.0f;
  }

  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{254}}) {
    SCOPED_TRACE(int{mode});
    auto synth = Make({SquareRow({{kWavetableFilterMode, 1}, {kWavetableCutoff, 60}, {kWavetableResonance, 90}}),
                       ChangeRow({{kWavetableFilterMode, mode}})});
    synth->Tick();
    const std::vector<StereoFrame> filtered = test::RenderFrames(*synth, 200);
    EXPECT_NE(filtered[199].left, expected[199]);
    const StateVariableFilter before = synth->voice(0).state.filter;
    EXPECT_NE(before.band, 0.0f);

    synth->Tick();
    const std::vector<StereoFrame> out = test::RenderFrames(*synth, 500);
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(out[static_cast<std::size_t>(i)].left, expected[static_cast<std::size_t>(200 + i)]) << i;
      ASSERT_EQ(out[static_cast<std::size_t>(i)].right, expected[static_cast<std::size_t>(200 + i)]) << i;
    }
    const StateVariableFilter& after = synth->voice(0).state.filter;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  }
}

TEST_F(WavetableSynthTest, ShapesSixAndAboveReadAsTheSilentShape) {
  std::vector<float> silent;
  for (const std::uint8_t shape : {std::uint8_t{5}, std::uint8_t{6}, std::uint8_t{254}}) {
    SCOPED_TRACE(int{shape});
    auto synth = Make({SquareRow({{kWavetableOsc1Shape, shape}})});
    synth->Tick();
    bool result = false;
    std::vector<float> left;
    for (const StereoFrame& f : test::RenderFrames(*synth, 300, &result)) left.push_back(f.left);
    EXPECT_TRUE(result);
    EXPECT_TRUE(synth->sounding(0));
    // Silence is the denormal offset the table reader adds, scaled down.
    for (const float x : left) ASSERT_LT(std::fabs(x), 1e-20f);
    if (shape == 5) silent = left;
    EXPECT_EQ(left, silent);
  }
}

TEST_F(WavetableSynthTest, PitchOffsetAppliesAtEveryRenderAndTuneAtNoteOnOnly) {
  PitchTable pitch{};
  BuildPitchTable(pitch);
  auto synth =
      Make({SquareRow({{kWavetableOsc2Tune, 0}}), ChangeRow({{kWavetablePitchOffset, 138}, {kWavetableOsc2Tune, 255}}),
            ChangeRow({{kWavetablePitchOffset, 108}})});
  synth->Tick();
  test::RenderFrames(*synth, 1);
  const WavetableVoice& v = synth->voice(0);
  EXPECT_EQ(v.state.pitch_factor, 1.0f);
  EXPECT_EQ(v.increment1, static_cast<float>(pitch[kNote] * 0.5 / 44100.0));
  // Tune 0: oscillator 2 a semitone down, the pitch table's B below.
  EXPECT_NEAR(v.increment2 / (pitch[0x3C] * 0.5 / 44100.0), 1.0, 1e-6);

  synth->Tick();  // +10 tenths: one semitone, without a new note
  const float increment2 = v.increment2;
  const float phase1 = v.phase1;
  test::RenderFrames(*synth, 1);
  EXPECT_EQ(v.state.pitch_factor, 1.0594631433486938f);
  EXPECT_EQ(v.phase1, static_cast<float>(static_cast<double>(v.increment1) * 1.0594631433486938 + phase1));
  EXPECT_EQ(v.increment2, increment2);

  synth->Tick();  // −20 tenths: the exponent −2 rounded, then the power
  test::RenderFrames(*synth, 1);
  EXPECT_EQ(v.state.pitch_factor, static_cast<float>(std::pow(1.0594631433486938, -2.0)));
}

}  // namespace
}  // namespace qel
