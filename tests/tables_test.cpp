// The shared tables and their readers, against their stated values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dsp/curve_tables.h"
#include "dsp/denormal.h"
#include "dsp/noise_table.h"
#include "dsp/pitch_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/state_variable_filter.h"
#include "dsp/wave_tables.h"

namespace qel {
namespace {

// The suite builds the shared tables once for its tests. The restart has to come before the build,
// because the noise shape takes its 2,048 values from the start of the sequence and one test
// compares entry 0 with the first draw, 41.
class TablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RestartRandomSource();
    BuildSharedTables();
  }
};

TEST(RandomSourceTest, IsTheClassicCongruentialSequenceFromStateOne) {
  RestartRandomSource();
  // state 1 → 1 × 214013 + 2531011 = 2745024, >> 16 = 41.
  EXPECT_EQ(NextRandom(), 41);
  EXPECT_EQ(NextRandom(), 18467);
  EXPECT_EQ(NextRandom(), 6334);
  // Restarting again makes 41 the next draw, so the unit form can be checked as the same draw over
  // 32767.
  RestartRandomSource();
  EXPECT_EQ(RandomUnit(), static_cast<float>(41 / 32767.0));
}

// The high nibble is the octave and the low nibble the semitone counted from 1 = C. So 0x4A is
// nine semitones above 0x41, 261.6256 × 2^(9/12) ≈ 440. Nibble 0 is the semitone below C, which
// makes 0x10 the same note as 0x0C, and 0x13 is 0x0F because 15 − 12 = 3.
TEST(PitchTableTest, StatedEntries) {
  PitchTable t{};
  BuildPitchTable(t);
  EXPECT_FLOAT_EQ(t[0x4A], 440.00006f);
  EXPECT_FLOAT_EQ(t[0x41], 261.6256f);
  EXPECT_FLOAT_EQ(t[0x01], 16.3516f);
  EXPECT_FLOAT_EQ(t[0x00], 15.433855f);
  // Nibbles 0 and 13..15 continue the scale across the octave boundary.
  EXPECT_EQ(t[0x10], t[0x0C]);
  EXPECT_EQ(t[0x13], t[0x0F]);
}

TEST_F(TablesTest, SineUsesThreePointOneFour) {
  // With 3.14 in place of pi, entry 1024 is sin(3.14) = 0.00159 and not 0, and the last entry
  // stops at sin(6.28 × 2047 / 2048).
  EXPECT_NEAR(WaveTableEntry(kWaveSine, 512), 0.9999997f, 1e-7);
  EXPECT_NEAR(WaveTableEntry(kWaveSine, 1024), 0.0015925f, 1e-7);
  EXPECT_NEAR(WaveTableEntry(kWaveSine, 2047), -0.0062516f, 1e-7);
  EXPECT_EQ(WaveTableEntry(kWaveTriangle, 0), -0.5f);
  EXPECT_EQ(WaveTableEntry(kWaveTriangle, 1024), 0.5f);
  // The saw is i / 2048 − 0.5, so its last entry falls one step of 1/2048 short of 0.5.
  EXPECT_EQ(WaveTableEntry(kWaveSaw, 2047), 0.49951171875f);
  // The noise shape took the first 2,048 draws.
  EXPECT_EQ(WaveTableEntry(kWaveNoise, 0), static_cast<float>(41 / 16383.5 - 1.0));
}

TEST_F(TablesTest, ReadWaveStatedCases) {
  EXPECT_FLOAT_EQ(ReadWave(kWaveSaw, 0.25f), -0.25f);
  EXPECT_FLOAT_EQ(ReadWave(kWaveTriangle, 0.5f), 0.5f);
  EXPECT_EQ(ReadWave(kWaveSine, 1.25f), ReadWave(kWaveSine, 0.25f));
  // The square is +1 below phase 0.5 and −1 from there on. Unlike the saw, it does not wrap a
  // negative phase: −0.25 reads +1, while 0.75 lies in the −1 half.
  EXPECT_EQ(ReadWave(kWaveSquare, 0.49f), 1.0f);
  EXPECT_EQ(ReadWave(kWaveSquare, 0.5f), -1.0f);
  EXPECT_EQ(ReadWave(kWaveSquare, -0.25f), 1.0f);
}

TEST_F(TablesTest, ReadWaveRoundsTheIndexToEven) {
  // a = 2.5 reads entry 2 with f = +0.5; a = 3.5 reads entry 4 with f = −0.5.
  auto expected = [](int i, double f) {
    // Exact equality needs the reader's order of roundings: interpolate in double, narrow to
    // float, add the offset in double, narrow again. With f = −0.5 the line through entries 4 and
    // 5 is extended backwards, so entry 3 plays no part.
    const double p = WaveTableEntry(kWaveSine, i);
    const double q = WaveTableEntry(kWaveSine, i + 1);
    return static_cast<float>(static_cast<double>(static_cast<float>(p + (q - p) * f)) + kDenormalOffset);
  };
  EXPECT_EQ(ReadWave(kWaveSine, 2.5f / 2048), expected(2, 0.5));
  EXPECT_EQ(ReadWave(kWaveSine, 3.5f / 2048), expected(4, -0.5));
}

TEST_F(TablesTest, ReadWaveWrapsAnyPhaseLikeTheMask) {
  // Far beyond the 32-bit range the phase is an integer number of entries.
  const float huge = 1.0e12f;
  // A float this large is a whole number, so times 2048 it is a multiple of the table length and
  // the remainder is 0: the expected value comes from entry 0.
  const double entries = std::fmod(static_cast<double>(huge) * 2048.0, 2048.0);
  EXPECT_EQ(
      ReadWave(kWaveSaw, huge),
      static_cast<float>(static_cast<double>(WaveTableEntry(kWaveSaw, static_cast<int>(entries))) + kDenormalOffset));
  EXPECT_EQ(ReadWave(kWaveSaw, -0.25f), ReadWave(kWaveSaw, 0.75f));
  EXPECT_EQ(ReadWave(kWaveSaw, std::nanf("")) == ReadWave(kWaveSaw, std::nanf("")), false);  // NaN in, NaN out
  // A shape number outside the known ones reads as silence.
  EXPECT_EQ(ReadWave(42, 0.3f), ReadWave(kWaveSilence, 0.3f));
}

TEST_F(TablesTest, CurveTablesStatedEntries) {
  // Both curves start at full scale and fall, A early and B late: halfway, A is down to 10427
  // while B still holds 57343.
  EXPECT_EQ(CurveA(0), 65535);
  EXPECT_EQ(CurveB(0), 65535);
  EXPECT_EQ(CurveA(1), 55793);
  EXPECT_EQ(CurveA(1024), 10427);
  EXPECT_EQ(CurveB(1024), 57343);
  EXPECT_EQ(CurveA(2047), 8);
  EXPECT_EQ(CurveB(2047), 96);
}

TEST_F(TablesTest, ShapeCurveStatedValues) {
  // Shape 0 selects curve B and 65535 curve A. The values fit products cut to their upper 16 bits:
  // 57343 × 65535 >> 16 = 57342, and 57342 / 65535 = 0.87498283. At shape 32768 both curves are
  // cut, 32767 + 32766 = 65533, hence one unit less than at either end.
  EXPECT_FLOAT_EQ(ShapeCurve(0, 0.5f), 0.87498283f);
  EXPECT_FLOAT_EQ(ShapeCurve(65535, 0.5f), 0.15909056f);
  EXPECT_EQ(ShapeCurve(0, 0.0f), static_cast<float>(65534 / 65535.0));
  EXPECT_EQ(ShapeCurve(65535, 0.0f), static_cast<float>(65534 / 65535.0));
  EXPECT_EQ(ShapeCurve(32768, 0.0f), static_cast<float>(65533 / 65535.0));
  for (std::uint16_t s : {0, 1, 32768, 65535}) EXPECT_EQ(ShapeCurve(s, 1.0f), 0.0f);
  // Just below 1 the index rounds to 2,048, past the curves: it reads 0.
  EXPECT_EQ(ShapeCurve(0, 0.9999f), 0.0f);
  EXPECT_EQ(ShapeCurve(65535, std::nextafter(1.0f, 0.0f)), 0.0f);
  // A position below 0 reads as position 0.
  EXPECT_EQ(ShapeCurve(1000, -0.25f), ShapeCurve(1000, 0.0f));
}

TEST_F(TablesTest, NoiseCursorStartsAtEntryOneAndWraps) {
  // A read first moves the cursor and then takes the entry, so a fresh table gives entry 1 first.
  // That read and the loop's kNoiseTableSize − 1 make one full turn, back to 0.
  BuildNoiseTable();
  EXPECT_EQ(NextNoise(), NoiseTableEntry(1));
  for (int i = 1; i < kNoiseTableSize; ++i) NextNoise();
  EXPECT_EQ(NoiseCursor(), 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(NoiseTableEntry(i), 0.0f);
    EXPECT_LE(NoiseTableEntry(i), 1.0f);
  }
}

TEST(StateVariableFilterTest, CoefficientConstantIsOneStepAbovePiOver88200) {
  StateVariableFilter f;
  SetSvf(f, 1.0f, 0.0f);
  // The constant is one float step above the float nearest to pi / 88200. At a cutoff of 1 Hz the
  // coefficient is the sine of the constant itself, so exact equality exposes even that one step.
  const float nearest = static_cast<float>(3.141592653589793 / 88200.0);
  const float k = std::nextafter(nearest, 1.0f);
  EXPECT_EQ(f.f, static_cast<float>(static_cast<double>(static_cast<float>(std::sin(static_cast<double>(k)))) +
                                    kDenormalOffset));
}

TEST(StateVariableFilterTest, StatedCases) {
  StateVariableFilter f;
  // The coefficient is the sine of cutoff × pi / 88200 plus the offset: 22050 Hz gives sin(pi / 4)
  // and 44100 Hz sin(pi / 2). A resonance of 1 leaves q at the offset, not at 0.
  SetSvf(f, 0.0f, 0.0f);
  EXPECT_EQ(f.f, kDenormalOffset);
  EXPECT_EQ(f.q, 1.0f);
  SetSvf(f, 22050.0f, 0.0f);
  EXPECT_NEAR(f.f, 0.70710677f, 1e-6);
  SetSvf(f, 44100.0f, 1.0f);
  EXPECT_NEAR(f.f, 1.0f, 1e-6);
  EXPECT_EQ(f.q, kDenormalOffset);

  // Mode 0 passes the input bit for bit and touches nothing.
  SetSvf(f, 1000.0f, 0.5f);
  // One low-pass sample puts signal into the state before the snapshot, so a mode that cleared or
  // advanced it would show in the byte comparison.
  ProcessSvf(f, 0.3f, kSvfLowPass);
  const StateVariableFilter before = f;
  EXPECT_EQ(ProcessSvf(f, 0.123456789f, kSvfThrough), 0.123456789f);
  EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
  // Unknown modes behave as mode 0.
  EXPECT_EQ(ProcessSvf(f, -0.7f, 6), -0.7f);
  EXPECT_EQ(ProcessSvf(f, -0.7f, 255), -0.7f);
  EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
  EXPECT_EQ(ProcessSvf(f, 0.5f, kSvfConstant), 1.0f);

  // After a clear the first low-pass output is the offset alone, and the
  // high-pass output is x' × q − D, rounded, plus D.
  ClearSvf(f);
  const float x = 0.5f;
  EXPECT_EQ(ProcessSvf(f, x, kSvfLowPass), kDenormalOffset);
  // The input is rounded to float with the offset already added, and only then scaled by q. The
  // casts repeat the filter's order, since the comparison is exact.
  const double xd = static_cast<float>(static_cast<double>(x) + kDenormalOffset);
  const float high = static_cast<float>(
      static_cast<double>(static_cast<float>(xd * f.q - static_cast<double>(kDenormalOffset))) + kDenormalOffset);
  EXPECT_EQ(f.high, high);
}

}  // namespace
}  // namespace qel
