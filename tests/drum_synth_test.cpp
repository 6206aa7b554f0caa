// The drum synth against its stated values and against a frame-by-frame
// model of its three parts written out here from their formulas.
#include "instruments/drum_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t K = kNoChange;

// Parameter row: the 14 parameters, then the three trigger cells.
Row DrumRow(const Row& parameters, std::uint8_t tone, std::uint8_t mixed, std::uint8_t noise) {
  Row row = parameters;
  row.resize(14, K);
  row.push_back(tone);
  row.push_back(mixed);
  row.push_back(noise);
  return row;
}

// Owns the cells the unit copies from, and ticks it row by row.
struct Drum {
  explicit Drum(const std::vector<Row>& rows)
      : cells(test::ColumnMajor(rows)), unit(static_cast<int>(rows.size()), cells.data()) {}
  std::vector<float> Render(int frames, bool* result = nullptr) {
    std::vector<StereoFrame> buffer(static_cast<std::size_t>(frames) + 1, StereoFrame{7.0f, 7.0f});
    const bool r = unit.Render(buffer.data(), frames);
    if (result != nullptr) *result = r;
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(buffer[i].left, buffer[i].right) << "frame " << i;
      out.push_back(buffer[i].left);
    }
    EXPECT_EQ(buffer[frames].left, 7.0f) << "wrote past the frames";
    return out;
  }
  std::vector<std::uint8_t> cells;
  DrumSynth unit;
};

class DrumSynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestartRandomSource();
    BuildSharedTables();
  }
};

// The three parts as the formulas state them, one frame at a time, with the
// draws taken from the noise table through its cursor.
struct Model {
  struct Part {
    double level = 0;
    float phase = 0, pitch_pos = 0, pitch_step = 0, amp_pos = 0, amp_step = 0;
  };
  Part tone, mixed, noise;
  float share = 0;
  int cursor = 0;  // the noise cursor as the model has moved it
  Row c = Row(17, 0);
  std::vector<float> hz_at_updates;  // H at each control update

  static float Step(std::uint8_t p) {
    return p == 0 ? std::numeric_limits<float>::infinity() : static_cast<float>(256.0 / p / 44100.0);
  }
  static float F(double x) { return static_cast<float>(x); }

  void Apply(const Row& row) {
    for (std::size_t j = 0; j < 17; ++j) {
      if (row[j] != K) c[j] = row[j];
    }
  }

  float Draw() {
    cursor = (cursor + 1) & (kNoiseTableSize - 1);
    return NoiseTableEntry(cursor);
  }

  std::vector<float> Render(int frames) {
    if (c[14] != 0) tone = {F(c[14] / 255.0), 0, 0, Step(c[2]), 0, Step(c[4])}, c[14] = 0;
    if (c[15] != 0) mixed = {F(c[15] / 255.0), 0, 0, Step(c[8]), 0, Step(c[10])}, share = F(c[7] / 256.0), c[15] = 0;
    if (c[16] != 0) noise = {F(c[16] / 255.0), 0, 0, 0, 0, Step(c[12])}, c[16] = 0;
    const float e = F(c[1] * 21.5), s = F(c[0] * 21.5), d = F(double(e) - s), p = F(c[6] * 21.5);
    float h = 0, g = 0;
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
      if (i % 8 == 0) {
        h = F(e + d * double(ShapeCurve(c[3] * 256, tone.pitch_pos)));
        g = F(p * double(ShapeCurve(c[9] * 256, mixed.pitch_pos)));
        hz_at_updates.push_back(h);
      }
      double t = 0, z = 0, m = 0;
      if (tone.amp_pos <= 1) {
        t = F(tone.level * F(double(ShapeCurve(c[5] * 256, tone.amp_pos)) * ReadWave(0, tone.phase)));
      }
      if (noise.amp_pos <= 1) {
        const float n = F((double(Draw()) - 0.5) * 2);
        z = F(noise.level * F(double(ShapeCurve(c[13] * 256, noise.amp_pos)) * n));
      }
      if (mixed.amp_pos <= 1) {
        const double n = (double(Draw()) - 0.5) * 2;
        const float b = F((1.0 - share) * n + share * double(ReadWave(0, mixed.phase)));
        m = F(mixed.level * F(double(ShapeCurve(c[11] * 256, mixed.amp_pos)) * b));
      }
      out.push_back(F(z + t + m));
      tone.pitch_pos = F(double(tone.pitch_pos) + tone.pitch_step);
      tone.amp_pos = F(double(tone.amp_pos) + tone.amp_step);
      tone.phase = F(tone.phase + h * 0.5 / 44100);
      mixed.pitch_pos = F(double(mixed.pitch_pos) + mixed.pitch_step);
      mixed.amp_pos = F(double(mixed.amp_pos) + mixed.amp_step);
      mixed.phase = F(mixed.phase + g * 0.5 / 44100);
      noise.amp_pos = F(double(noise.amp_pos) + noise.amp_step);
    }
    return out;
  }
};

// Renders the unit and the model side by side, chunk by chunk, and expects
// the same frames and the same noise draws.
void ExpectMatches(Drum& drum, Model& model, const std::vector<int>& chunks) {
  for (int frames : chunks) {
    model.cursor = NoiseCursor();
    const std::vector<float> got = drum.Render(frames);
    const std::vector<float> want = model.Render(frames);
    ASSERT_EQ(NoiseCursor(), model.cursor) << "noise draws";
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)]) << "frame " << i;
    }
  }
}

TEST_F(DrumSynthTest, NoiseTriggerOf128WithDecay16) {
  const Row params = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0};
  Drum drum({DrumRow(params, 0, 0, 128)});
  drum.unit.Tick();
  const float level = 0.50196081f;
  const float step = 0.00036281178f;
  EXPECT_EQ(static_cast<float>(128 / 255.0), level);
  EXPECT_EQ(static_cast<float>(256.0 / 16 / 44100), step);

  const int start = NoiseCursor();
  bool result = false;
  const std::vector<float> out = drum.Render(4000, &result);
  EXPECT_TRUE(result);
  // Positions k × step, accumulated in floats, stay at most 1 for k ≤ 2,756.
  float position = 0.0f;
  int sounding = 0;
  int draws = 0;
  for (int i = 0; i < 4000; ++i) {
    if (position <= 1.0f) {
      ++sounding;
      const float n = static_cast<float>((static_cast<double>(NoiseTableEntry(start + draws + 1)) - 0.5) * 2.0);
      const float cn = static_cast<float>(static_cast<double>(ShapeCurve(0, position)) * n);
      ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(static_cast<double>(level) * cn)) << i;
      draws += 2;  // then the idle mixed part's draw
    } else {
      ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
      draws += 1;  // the idle mixed part only
    }
    position = static_cast<float>(static_cast<double>(position) + step);
  }
  EXPECT_NEAR(sounding, 2757, 1);
  EXPECT_NE(out[0], 0.0f);
  EXPECT_EQ(NoiseCursor(), start + draws);
  // The idle tone and mixed parts keep the result true long after.
  drum.Render(100, &result);
  EXPECT_TRUE(result);
}

TEST_F(DrumSynthTest, ToneSweep48OnBase3StartsNear903HzBelowZero) {
  // Pitch curve over 1/8 s (5,512.5 frames), decay over 254 / 256 s.
  const Row params = {48, 3, 32, 0, 254, 0};
  Drum drum({DrumRow(params, 254, 0, 0)});
  Model model;
  model.Apply(DrumRow(params, 254, 0, 0));
  drum.unit.Tick();
  // Two renders of odd length: the control count restarts in each.
  ExpectMatches(drum, model, {1001, 5003});
  const std::vector<float>& h = model.hz_at_updates;
  EXPECT_NEAR(h.front(), -903.0, 0.5);
  EXPECT_EQ(h.back(), 64.5f);
  bool rising = true;
  for (std::size_t k = 1; k < h.size(); ++k) rising = rising && h[k] >= h[k - 1];
  EXPECT_TRUE(rising);
}

TEST_F(DrumSynthTest, MatchesTheModelRowByRow) {
  struct Step {
    Row row;
    int frames;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Row song = {48, 3, 20, 0, 60, 0, 40, 64, 10, 0, 30, 0, 8, 0};
  const Row shaped = {200, 20, 40, 128, 90, 254, 120, 200, 50, 77, 70, 200, 30, 128};
  const std::vector<Case> cases = {
      {"mixed part alone",
       {{DrumRow(song, 0, 160, 0), 3392}, {DrumRow({}, K, K, K), 3392}, {DrumRow({}, K, K, K), 3392}}},
      {"the three parts, retriggered",
       {{DrumRow(song, 220, 160, 90), 3392}, {DrumRow({}, 0, 0, 90), 3392}, {DrumRow({}, 220, 0, 0), 3392}}},
      {"shapes between the curves, pitch changed while sounding",
       {{DrumRow(shaped, 254, 1, 200), 1000},
        {DrumRow({K, 60, K, 0, K, 10, 250}, K, K, K), 2001},
        {DrumRow({}, K, K, K), 7},
        {DrumRow({}, 17, 254, K), 4410}}},
      {"time bytes of 0", {{DrumRow({200, 20, 0, 0, 0, 0, 120, 128, 0, 0, 0, 0, 0, 0}, 254, 254, 254), 64}}},
  };
  // Each row in one call, then cut into calls of at most `call` frames: the
  // control updates restart with every call, in the unit as in the model.
  for (const Case& c : cases) {
    for (int call : {0, 1, 2, 3, 16, 21, 64, 300}) {
      SCOPED_TRACE(testing::Message() << c.name << ", calls of " << call);
      std::vector<Row> rows;
      for (const Step& step : c.steps) rows.push_back(step.row);
      Drum drum(rows);
      Model model;
      for (const Step& step : c.steps) {
        drum.unit.Tick();
        model.Apply(step.row);
        std::vector<int> chunks;
        for (int done = 0; done < step.frames; done += chunks.back()) {
          chunks.push_back(call == 0 ? step.frames : std::min(call, step.frames - done));
        }
        ExpectMatches(drum, model, chunks);
      }
    }
  }
}

TEST_F(DrumSynthTest, TimeByteOfZeroEndsACurveAfterOneFrame) {
  // Noise decay time 0: one sounding frame. Tone pitch time 0: its start value
  // at frame 0, E = 64.5 Hz from the next control update on.
  const Row params = {48, 3, 0, 0, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Drum drum({DrumRow(params, 254, 0, 200)});
  Model model;
  model.Apply(DrumRow(params, 254, 0, 200));
  drum.unit.Tick();
  const int start = NoiseCursor();
  ExpectMatches(drum, model, {40});
  EXPECT_EQ(NoiseCursor(), start + 2 + 39);  // noise and idle mixed, then mixed only
  EXPECT_NEAR(model.hz_at_updates[0], 2 * 64.5 - 1032, 0.1);
  for (std::size_t k = 1; k < model.hz_at_updates.size(); ++k) EXPECT_EQ(model.hz_at_updates[k], 64.5f);

  Drum noise_only({DrumRow(params, 0, 0, 200)});
  noise_only.unit.Tick();
  const std::vector<float> out = noise_only.Render(20);
  EXPECT_NE(out[0], 0.0f);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST_F(DrumSynthTest, PendingTriggerIsKeptOrCancelledByTheNextRow) {
  struct Case {
    std::uint8_t next_cell;
    bool starts;
  };
  const Row params = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0};
  for (const Case& c : {Case{0, false}, Case{K, true}, Case{100, true}}) {
    SCOPED_TRACE(static_cast<int>(c.next_cell));
    Drum drum({DrumRow(params, 0, 0, 100), DrumRow({}, K, K, c.next_cell)});
    drum.unit.Tick();  // the unit is not rendered in this row
    drum.unit.Tick();
    const std::vector<float> out = drum.Render(200);
    bool any = false;
    for (float v : out) any = any || v != 0.0f;
    EXPECT_EQ(any, c.starts);
  }
}

TEST_F(DrumSynthTest, ZeroFramesTakesTheTriggersAndReturnsFalse) {
  // The trigger is taken with decay time 0 (one frame); the decay time set in
  // the next row would only act at a later trigger.
  const Row params = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Drum drum({DrumRow(params, 0, 0, 200), DrumRow({K, K, K, K, K, K, K, K, K, K, K, K, 254}, K, K, K)});
  drum.unit.Tick();
  const int start = NoiseCursor();
  bool result = true;
  drum.Render(0, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(NoiseCursor(), start);
  drum.unit.Tick();
  const std::vector<float> out = drum.Render(10, &result);
  EXPECT_TRUE(result);
  EXPECT_NE(out[0], 0.0f);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST_F(DrumSynthTest, NeverTriggeredIsSilentButSounding) {
  Drum drum({});
  for (int render = 0; render < 3; ++render) {
    drum.unit.Tick();
    const int start = NoiseCursor();
    bool result = false;
    const std::vector<float> out = drum.Render(500, &result);
    EXPECT_TRUE(result);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(NoiseCursor(), start + 2 * 500);  // the idle noise and mixed parts draw
  }
}

}  // namespace
}  // namespace qel
