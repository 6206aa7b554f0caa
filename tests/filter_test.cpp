// Filter: one state-variable filter per channel, retuned only by rows that
// change cutoff or resonance.
#include "effects/filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/denormal.h"
#include "dsp/state_variable_filter.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::MakeTicked;
using test::RenderAll;

// In a row's cells this value leaves a parameter as an earlier row set it; it works for the mode
// column as well as for cutoff and resonance.
constexpr std::uint8_t kKeep = 255;

// The phase depends on i + offset, so Signal(100, 100) carries on exactly where Signal(100)
// stopped, and blocks rendered in turn form one unbroken waveform. The channels carry different
// waves, so swapped or mixed channels would show.
std::vector<StereoFrame> Signal(int frames, int offset = 0) {
  std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i + offset);
    out[static_cast<std::size_t>(i)] = {std::sin(t * 0.05f) + 0.3f * std::sin(t * 1.3f), std::cos(t * 0.21f)};
  }
  return out;
}

// Two reference filters driven directly, one per channel.
struct Reference {
  Reference(float cutoff_hz, float resonance) {
    SetSvf(left, cutoff_hz, resonance);
    SetSvf(right, cutoff_hz, resonance);
  }
  // Comparing also advances both reference states, so call this once for each filtered block, in
  // render order. The floats must match exactly, though == takes +0.0 and -0.0 as equal. A failed
  // ASSERT leaves only this function and its states stay where they stopped.
  void Expect(const std::vector<StereoFrame>& in, const std::vector<StereoFrame>& out, int mode) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out[i].left, ProcessSvf(left, in[i].left, mode)) << i;
      ASSERT_EQ(out[i].right, ProcessSvf(right, in[i].right, mode)) << i;
    }
  }
  StateVariableFilter left;
  StateVariableFilter right;
};

TEST(FilterTest, ModesFilterEachChannelOnItsOwn) {
  // Cutoff byte 128 is 22,136.47 Hz; 254 is 43,927.06 Hz.
  struct Case {
    std::uint8_t mode, cutoff, resonance;
    // Cutoff is byte × 44,100 / 255 and resonance byte / 255: bytes 10 and 50 give about 1,729.41
    // Hz and 0.196. Being written out here, they check the filter's own conversion from bytes.
    float cutoff_hz, resonance_value;
  } const kCases[] = {
      {kSvfLowPass, 10, 50, static_cast<float>(10 * 44100.0 / 255), static_cast<float>(50 / 255.0)},
      {kSvfHighPass, 128, 0, 22136.47f, 0.0f},
      {kSvfBandPass, 254, 200, 43927.06f, static_cast<float>(200 / 255.0)},
      {kSvfNotch, 40, 254, static_cast<float>(40 * 44100.0 / 255), static_cast<float>(254 / 255.0)},
      {kSvfConstant, 40, 20, 6917.647f, static_cast<float>(20 / 255.0)},
  };
  for (const Case& c : kCases) {
    // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.mode));
    auto filter = MakeTicked<Filter>({{c.mode, c.cutoff, c.resonance}});
    const std::vector<StereoFrame> in = Signal(500);
    // Rendering overwrites its buffer, so the input is kept apart for the reference to filter.
    std::vector<StereoFrame> out = in;
    EXPECT_TRUE(RenderAll(*filter, out));
    Reference ref(c.cutoff_hz, c.resonance_value);
    ref.Expect(in, out, c.mode);
  }
}

TEST(FilterTest, SilentRowsRingOutAndSettleWithTheSampleBySampleBits) {
  // After a sound, rows of silence (+0.0 and -0.0 alike) ring the filter out
  // until its states stand still; every sample, in both vector forms, must
  // carry the bits the filter gives sample by sample, signs of zero too.
  struct Case {
    std::uint8_t mode, cutoff, resonance;
  } const kCases[] = {{kSvfLowPass, 10, 50},  {kSvfHighPass, 128, 0}, {kSvfBandPass, 254, 200}, {kSvfNotch, 40, 254},
                      {kSvfConstant, 40, 20}, {kSvfLowPass, 0, 100},  {kSvfBandPass, 3, 254}};
  for (bool wide : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " cutoff " << int(c.cutoff) << " wide " << wide);
      auto filter = MakeTicked<Filter>({{c.mode, c.cutoff, c.resonance}});
      filter->UseWideVectors(wide);
      // Tuned through the conversion helpers, since this test is about the processing; the test
      // above checks the tuning against written-out values.
      Reference ref(FilterCutoffHz(c.cutoff), ByteOver255(c.resonance));
      for (int row = 0; row < 40; ++row) {
        // Lengths run from 700 to 2,143 frames. The step of 37 is odd, so over eight rows the
        // length takes every remainder modulo 8, and a vector loop's leftover samples vary in
        // number.
        const int frames = 700 + 37 * row;
        std::vector<StereoFrame> in = row == 0 ? Signal(frames) : std::vector<StereoFrame>(frames);
        // Rows 2, 5, 8 and so on up to 38 are fed negative zero, the rest of the silent rows
        // positive zero.
        if (row % 3 == 2) {
          for (StereoFrame& f : in) f = {-0.0f, -0.0f};
        }
        std::vector<StereoFrame> out = in;
        ASSERT_TRUE(filter->Render(out.data(), frames));
        for (int i = 0; i < frames; ++i) {
          const float left = ProcessSvf(ref.left, in[i].left, c.mode);
          const float right = ProcessSvf(ref.right, in[i].right, c.mode);
          // Compared as bits because == would let -0.0 pass for +0.0.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].left), std::bit_cast<std::uint32_t>(left)) << row << ":" << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].right), std::bit_cast<std::uint32_t>(right)) << row << ":" << i;
        }
      }
    }
  }
}

TEST(FilterTest, PassModesLeaveTheBufferAndFreezeTheStates) {
  // Mode 0 and the undefined modes 6..254 pass every bit through; switching
  // back to a filter mode resumes from the states left before.
  for (std::uint8_t pass : {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{200}, std::uint8_t{254}}) {
    SCOPED_TRACE(int(pass));
    // Only the first row gives cutoff and resonance. The last row changes the mode alone, so
    // nothing retunes the filter on its return.
    const std::vector<std::uint8_t> cells =
        test::ColumnMajor({{kSvfLowPass, 30, 100}, {pass, kKeep, kKeep}, {kSvfLowPass, kKeep, kKeep}});
    Filter filter(3, cells.data());
    Reference ref(static_cast<float>(30 * 44100.0 / 255), static_cast<float>(100 / 255.0));
    filter.Tick();
    std::vector<StereoFrame> in = Signal(200);
    std::vector<StereoFrame> out = in;
    RenderAll(filter, out);
    ref.Expect(in, out, kSvfLowPass);
    filter.Tick();
    in = Signal(200, 200);
    // A NaN with payload bits and a negative zero: arithmetic on the samples could alter either,
    // and a NaN that reached the states would spoil the row after.
    in[7] = {std::bit_cast<float>(0x7FC01234u), -0.0f};
    out = in;
    RenderAll(filter, out);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // One comparison covers both channels of a frame. It has to be on bits, as a NaN never
      // equals itself.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(in[i])) << i;
    }
    filter.Tick();
    in = Signal(200, 400);
    out = in;
    RenderAll(filter, out);
    // The reference was not run during the passing row, so the two agree only if the filter's
    // states stood still there too.
    ref.Expect(in, out, kSvfLowPass);
  }
}

TEST(FilterTest, RowsRetuneOnlyWhenCutoffOrResonanceChange) {
  // Row 2 changes only the mode, row 3 nothing, row 4 only the cutoff (with
  // the resonance stored earlier), row 5 only the resonance. The states
  // carry through every retune.
  const std::vector<std::uint8_t> cells = test::ColumnMajor({{kSvfLowPass, 30, 100},
                                                             {kSvfBandPass, kKeep, kKeep},
                                                             {kKeep, kKeep, kKeep},
                                                             {kKeep, 90, kKeep},
                                                             {kKeep, kKeep, 20}});
  Filter filter(5, cells.data());
  Reference ref(static_cast<float>(30 * 44100.0 / 255), static_cast<float>(100 / 255.0));
  struct Step {
    int mode;
    float cutoff_hz;  // 0: keep
    // Read only when cutoff_hz is not 0, so the last step, which changes resonance alone, must
    // repeat the cutoff of byte 90, about 15,564.7 Hz.
    float resonance;
  } const kSteps[] = {
      {kSvfLowPass, 0, 0},
      {kSvfBandPass, 0, 0},
      {kSvfBandPass, 0, 0},
      {kSvfBandPass, static_cast<float>(90 * 44100.0 / 255), static_cast<float>(100 / 255.0)},
      {kSvfBandPass, static_cast<float>(90 * 44100.0 / 255), static_cast<float>(20 / 255.0)},
  };
  int offset = 0;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(offset);
    filter.Tick();
    if (s.cutoff_hz != 0) {
      // Retunes the running reference; building a new Reference would drop the states that have to
      // carry over.
      SetSvf(ref.left, s.cutoff_hz, s.resonance);
      SetSvf(ref.right, s.cutoff_hz, s.resonance);
    }
    const std::vector<StereoFrame> in = Signal(100, offset);
    std::vector<StereoFrame> out = in;
    RenderAll(filter, out);
    ref.Expect(in, out, s.mode);
    offset += 100;
  }
}

TEST(FilterTest, CutoffZeroStopsTheStatesAndHighResonanceRings) {
  // With cutoff 0 a steady input of 1.0 must not build up in the low-pass output.
  auto still = MakeTicked<Filter>({{kSvfLowPass, 0, 0}});
  std::vector<StereoFrame> out = test::Frames(1000, 1.0f, -1.0f);
  RenderAll(*still, out);
  for (const StereoFrame& f : out) ASSERT_LT(std::fabs(f.left), 1e-20f);

  // Resonance 254: damping about 1/255. An impulse still rings after 2,000
  // samples at more than half its first peak, where resonance 0 has died
  // away.
  auto ring = [](std::uint8_t resonance) {
    // Returns the peak of samples 2,000 to 2,199 over that of the first 200, so the output's
    // overall level cancels out. A filter that gave no output would yield 0/0, a NaN, which fails
    // both expectations below.
    auto filter = MakeTicked<Filter>({{kSvfBandPass, 20, resonance}});
    std::vector<StereoFrame> buffer = test::Frames(2200, 0.0f, 0.0f);
    buffer[0] = {1.0f, 1.0f};
    RenderAll(*filter, buffer);
    float first = 0.0f;
    float late = 0.0f;
    for (std::size_t i = 0; i < 200; ++i) first = std::max(first, std::fabs(buffer[i].left));
    for (std::size_t i = 2000; i < buffer.size(); ++i) late = std::max(late, std::fabs(buffer[i].left));
    return late / first;
  };
  EXPECT_GT(ring(254), 0.5f);
  EXPECT_LT(ring(0), 1e-6f);
}

}  // namespace
}  // namespace qel
