// What the WavetableSynth and the BandLimitedSynth share, run on both: the
// envelope timeline, note offs and steals in a voice pair, the release rules
// and the filter sweep. Filter mode 5 makes the filter return its constant
// 1.0, so a voice's output is its envelope gain alone.
#include "instruments/table_synth.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/band_limited_synth.h"
#include "instruments/wavetable_synth.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Param = std::pair<int TableSynthColumns::*, std::uint8_t>;
using C = TableSynthColumns;

constexpr std::uint8_t kNote = 0x41;  // C in octave 4

template <class Synth>
class TableSynthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RestartRandomSource();
    BuildSharedTables();
  }

  static const TableSynthColumns& Columns() {
    if constexpr (std::is_same_v<Synth, WavetableSynth>) {
      return kWavetableColumns;
    } else {
      return kBandLimitedColumns;
    }
  }

  // One row: parameters not named keep their value (255), notes not named are 0.
  std::vector<std::uint8_t> Row(std::initializer_list<Param> params, std::vector<std::uint8_t> notes = {}) const {
    const int p = Columns().parameter_count;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p + note_columns_), kNoChange);
    for (int c = 0; c < note_columns_; ++c) {
      row[static_cast<std::size_t>(p + c)] = static_cast<std::size_t>(c) < notes.size() ? notes[c] : 0;
    }
    for (const auto& [column, value] : params) row[static_cast<std::size_t>(Columns().*column)] = value;
    return row;
  }

  void Make(const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
    synth_ = std::make_unique<Synth>(static_cast<int>(rows.size()), cells.data(), note_columns_);
  }

  std::vector<float> Left(int frames, bool* result = nullptr) {
    const std::vector<StereoFrame> buffer = test::RenderFrames(*synth_, frames, result);
    std::vector<float> left;
    for (const StereoFrame& f : buffer) {
      EXPECT_EQ(f.left, f.right);
      left.push_back(f.left);
    }
    return left;
  }

  const TableVoiceState& State(int voice) const { return synth_->voice(voice).state; }

  int note_columns_ = 1;
  std::unique_ptr<Synth> synth_;
};

using Synths = ::testing::Types<WavetableSynth, BandLimitedSynth>;
TYPED_TEST_SUITE(TableSynthTest, Synths);

// The stated timeline, segment by segment: A frames rising by 1/A, D frames
// falling from 1 towards S, H + 2 frames at S, R − 1 frames falling from the
// held level by 1/R. The voice ends at the frame after these.
std::vector<float> Timeline(std::uint32_t a, std::uint32_t d, float s, std::uint32_t h, std::uint32_t r) {
  std::vector<float> out;
  for (std::uint32_t i = 0; i < a; ++i) out.push_back(static_cast<float>(static_cast<double>(i) / a));
  for (std::uint32_t j = 0; j < d; ++j) {
    out.push_back(static_cast<float>((1.0 - static_cast<double>(j) / d) * (1.0 - s) + s));
  }
  for (std::uint32_t k = 0; k < h + 2; ++k) out.push_back(s);
  for (std::uint32_t k = 0; k + 1 < r; ++k) {
    out.push_back(static_cast<float>(static_cast<double>(r - k) / r * s));
  }
  return out;
}

TYPED_TEST(TableSynthTest, EnvelopeFollowsItsTimelineAndThenEnds) {
  struct Case {
    std::uint8_t attack, decay, sustain, hold, release;
  };
  const Case cases[] = {
      {1, 1, 128, 0, 1},  // every phase
      {0, 0, 0, 1, 1},    // sustain 0: silent through the hold, still ends after the release
      {2, 0, 200, 0, 2},  // no decay
      {0, 3, 64, 0, 1},   // no attack
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.attack} << " " << int{c.decay} << " " << int{c.sustain} << " "
                                      << int{c.hold} << " " << int{c.release});
    this->Make({this->Row({{&C::attack, c.attack},
                           {&C::decay, c.decay},
                           {&C::sustain, c.sustain},
                           {&C::hold, c.hold},
                           {&C::release, c.release},
                           {&C::filter_mode, 5}},
                          {kNote})});
    this->synth_->Tick();
    const std::vector<float> expected = Timeline(c.attack * 441u, c.decay * 441u, static_cast<float>(c.sustain / 256.0),
                                                 c.hold * 4410u, c.release * 441u);
    bool result = false;
    EXPECT_EQ(this->Left(static_cast<int>(expected.size()), &result), expected);
    EXPECT_TRUE(result);
    EXPECT_TRUE(this->synth_->sounding(0));
    EXPECT_EQ(this->Left(3, &result), std::vector<float>(3, 0.0f));
    EXPECT_TRUE(result);  // the voice was rendered; it ended in this call
    EXPECT_FALSE(this->synth_->sounding(0));
    EXPECT_EQ(this->Left(2, &result), std::vector<float>(2, 0.0f));
    EXPECT_FALSE(result);
  }
}

TYPED_TEST(TableSynthTest, NoteOffInTheAttackReleasesFromTheLevelReached) {
  this->Make({this->Row({{&C::attack, 10}, {&C::sustain, 128}, {&C::release, 1}, {&C::filter_mode, 5}}, {kNote}),
              this->Row({}, {kNoteOff}), this->Row({})});
  this->synth_->Tick();
  this->Left(1000);
  const float reached = static_cast<float>(999 / 4410.0);
  EXPECT_EQ(this->State(0).envelope_level, reached);

  this->synth_->Tick();
  std::vector<float> out = this->Left(200);
  EXPECT_EQ(out[0], reached);  // full gain of the level reached
  EXPECT_EQ(out[1], static_cast<float>(440 / 441.0 * reached));
  // The repeated note off (the pending note stays 255) leaves a releasing
  // voice alone: the release goes on from frame 200.
  this->synth_->Tick();
  EXPECT_EQ(this->synth_->pending_note(0), kNoteOff);
  out = this->Left(300);
  EXPECT_EQ(out[0], static_cast<float>(241 / 441.0 * reached));
  EXPECT_EQ(out[239], static_cast<float>(2 / 441.0 * reached));
  EXPECT_EQ(out[240], 0.0f);  // 440 release frames in all, then the voice ends
  EXPECT_FALSE(this->synth_->sounding(0));
}

TYPED_TEST(TableSynthTest, ZeroReleaseDronesUntilTheRepeatedNoteOffFindsARelease) {
  this->Make({this->Row({{&C::sustain, 128}, {&C::release, 0}, {&C::filter_mode, 5}}, {kNote}),
              this->Row({}, {kNoteOff}), this->Row({{&C::release, 1}})});
  this->synth_->Tick();
  EXPECT_EQ(this->Left(100), std::vector<float>(100, 0.5f));  // hold ended at frame 1 with R = 0
  this->synth_->Tick();
  EXPECT_EQ(this->Left(100), std::vector<float>(100, 0.5f));
  EXPECT_EQ(this->State(0).release_count, 0u);
  this->synth_->Tick();  // no note cell: the pending note off applies again, now with R = 441
  const std::vector<float> out = this->Left(500);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], static_cast<float>(440 / 441.0 * 0.5));
  EXPECT_EQ(out[440], 0.0f);
  EXPECT_FALSE(this->synth_->sounding(0));
}

TYPED_TEST(TableSynthTest, ReleaseParameterChangedMidRelease) {
  const auto row0 = this->Row({{&C::sustain, 128}, {&C::hold, 10}, {&C::release, 10}, {&C::filter_mode, 5}}, {kNote});
  // Lowered: the gain is the remaining count over the new R, above the held level.
  this->Make({row0, this->Row({}, {kNoteOff}), this->Row({{&C::release, 1}})});
  this->synth_->Tick();
  this->Left(10);
  this->synth_->Tick();
  this->Left(100);  // release count 4,410 → 4,310
  this->synth_->Tick();
  std::vector<float> out = this->Left(2);
  EXPECT_EQ(out[0], static_cast<float>(4310 / 441.0 * 0.5));
  EXPECT_GT(out[1], 0.5f);

  // Set to 0: the voice ends at its next frame.
  this->Make({row0, this->Row({}, {kNoteOff}), this->Row({{&C::release, 0}})});
  this->synth_->Tick();
  this->Left(10);
  this->synth_->Tick();
  this->Left(100);
  this->synth_->Tick();
  out = this->Left(5);
  EXPECT_EQ(out, std::vector<float>(5, 0.0f));
  EXPECT_FALSE(this->synth_->sounding(0));
  EXPECT_EQ(this->State(0).playing, 0);
}

TYPED_TEST(TableSynthTest, SecondNoteStealsVoiceAAndAThirdRestartsVoiceB) {
  this->Make({this->Row({{&C::attack, 1}, {&C::sustain, 128}, {&C::hold, 10}, {&C::release, 10}, {&C::filter_mode, 5}},
                        {kNote}),
              this->Row({}, {0x45}), this->Row({}, {0x48})});
  this->synth_->Tick();
  this->Left(100);
  const float a_level = static_cast<float>(99 / 441.0);

  this->synth_->Tick();  // A sounds: A is released (R = 4,410) and B takes the note
  EXPECT_EQ(this->State(0).release_count, 4410u);
  EXPECT_TRUE(this->synth_->sounding(1));
  std::vector<float> out = this->Left(100);
  for (int k = 0; k < 100; ++k) {
    const float a = static_cast<float>((4410.0 - k) / 4410.0 * a_level);
    const float b = static_cast<float>(k / 441.0);
    ASSERT_EQ(out[static_cast<std::size_t>(k)], static_cast<float>(static_cast<double>(a) + b)) << k;
  }

  this->synth_->Tick();  // A still sounds: its release goes on, B restarts from 0
  EXPECT_EQ(this->State(0).release_count, 4310u);
  EXPECT_EQ(this->State(1).attack_count, 0u);
  out = this->Left(100);
  for (int k = 0; k < 100; ++k) {
    const float a = static_cast<float>((4310.0 - k) / 4410.0 * a_level);
    const float b = static_cast<float>(k / 441.0);
    ASSERT_EQ(out[static_cast<std::size_t>(k)], static_cast<float>(static_cast<double>(a) + b)) << k;
  }
  EXPECT_EQ(this->synth_->pending_note(0), 0);
}

TYPED_TEST(TableSynthTest, ColumnsOwnTheirVoicePairsAndSilentRendersReturnFalse) {
  this->note_columns_ = 2;
  this->Make({this->Row({{&C::sustain, 128}, {&C::hold, 10}, {&C::release, 1}, {&C::filter_mode, 5}}, {kNoteOff, 0}),
              this->Row({}, {0, kNote})});
  this->synth_->Tick();  // a note off to a column whose voices are silent
  bool result = true;
  EXPECT_EQ(this->Left(4, &result), std::vector<float>(4, 0.0f));
  EXPECT_FALSE(result);
  for (int v = 0; v < 4; ++v) EXPECT_FALSE(this->synth_->sounding(v));

  this->synth_->Tick();  // column 1 takes the note in its voice A, voice 2
  EXPECT_TRUE(this->synth_->sounding(2));
  EXPECT_EQ(this->Left(4, &result), std::vector<float>(4, 0.5f));
  EXPECT_TRUE(result);
  EXPECT_FALSE(this->synth_->sounding(0));
  EXPECT_EQ(this->synth_->pending_note(0), kNoteOff);
}

TYPED_TEST(TableSynthTest, SweepRaisesTheCutoffThroughItsCurve) {
  const auto coefficient = [](double cutoff_hz) {
    StateVariableFilter f;
    SetSvf(f, static_cast<float>(cutoff_hz), 0.0f);
    return f.f;
  };
  const float base = static_cast<float>(40 * 86.47058868408203);
  struct Case {
    std::uint8_t time, shape, amount;
    int frames;  // frames rendered; the coefficient is the last frame's
  };
  const Case cases[] = {
      {0, 0, 50, 1},     // sweep time 0: the first frame is swept...
      {0, 0, 50, 2},     // ...and only the first
      {20, 0, 0, 1},     // amount 0: the base cutoff
      {20, 200, 50, 1},  // curves blended by the shape 200 × 255
      {20, 200, 50, 2000}, {20, 254, 80, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.time} << " " << int{c.shape} << " " << int{c.amount} << " " << c.frames);
    this->Make({this->Row({{&C::sustain, 128},
                           {&C::filter_mode, 1},
                           {&C::cutoff, 40},
                           {&C::sweep_time, c.time},
                           {&C::sweep_shape, c.shape},
                           {&C::sweep_amount, c.amount}},
                          {kNote})});
    this->synth_->Tick();
    this->Left(c.frames);
    // The sweep position of the last frame: the float steps added up.
    const float step = static_cast<float>(256.0 / c.time / 44100.0);
    float position = 0.0f;
    for (int i = 0; i + 1 < c.frames; ++i) position = position + step;
    const float sweep =
        position <= 1.0f
            ? static_cast<float>(ShapeCurve(static_cast<std::uint16_t>(c.shape * 255), position) * (c.amount * 100.0))
            : 0.0f;
    EXPECT_EQ(this->State(0).filter.f, coefficient(static_cast<double>(base) + sweep));
  }
}

}  // namespace
}  // namespace qel
