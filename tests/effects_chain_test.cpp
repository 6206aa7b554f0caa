// End to end: a module whose effect chain (clipper → compressor → equalizer
// → delay → glitch) is fed by a test source, rendered to WAV bytes; and the
// built-in song's chains fed by test sources in its instrument slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/renderer.h"
#include "dsp/denormal.h"
#include "engine/unit_types.h"
#include "song/builtin_module.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr std::uint8_t kKeep = 255;

using test::Block;

// Gate length 10: the gain of frame n after the trigger (1 where untouched).
double GateGain(int n) {
  const int r = n % 1760;
  if (r < 880) return 1.0;
  if (r - 880 < 100) return (100 - (r - 880)) / 100.0;
  if (1760 - r < 100) return (100 - (1760 - r)) / 100.0;
  return 0.0;
}

TEST(EffectsChainTest, SourceThroughTheChainReachesTheMix) {
  ModulePlan plan = test::SilentPlan(2);  // two rows of 5,292 frames
  const int row_frames = RowLengthFor(plan.tempo, plan.lines_per_beat);
  ASSERT_EQ(row_frames, 5292);
  // Slot 1 holds the source: a placeholder block whose unit the test replaces.
  plan.units.push_back(Block(5, {std::vector<std::uint8_t>(10, 0)}));
  plan.units.push_back(Block(2, {{51, 127}, {kKeep, kKeep}}));
  plan.units.push_back(Block(6, {{128, 2, 13}}));
  plan.units.push_back(Block(9, {{128, 128, 128, 50, 100, 40, 60, 150, 30}}));
  // Row 2 turns the delay's wet level down to 0.
  plan.units.push_back(Block(
      5, {{254, 254, 127, 127, 1, 1, 0, 0, 0, 0}, {kKeep, kKeep, 0, 0, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}}));
  plan.units.push_back(Block(19, {{1, 10, 1, 0, 0, 1, 0, 1}}));
  plan.render_order = {1, 2, 3, 4, 5, 6, 0};
  plan.routes = {{1, 2, 255}, {2, 3, 255}, {3, 4, 255}, {4, 5, 255}, {5, 6, 255}, {6, 0, 255}};
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  for (int slot = 2; slot <= 6; ++slot) ASSERT_NE(engine->units[static_cast<std::size_t>(slot)], nullptr) << slot;
  engine->units[1] = std::make_unique<test::TestUnit>(0.2f);

  test::MemorySink sink;
  test::CapturedConsole console;
  std::string error;
  ASSERT_TRUE(RenderRows(*engine, sink, console.file(), &error)) << error;
  ASSERT_EQ(sink.bytes.size(), 44u + 2u * static_cast<std::size_t>(row_frames) * 4u);

  // 0.2 at drive 51 and level 127 clips to the level; below the threshold the
  // compressor only applies its gain; unity gains pass the equalizer.
  const float clipped = static_cast<float>(127 / 255.0);
  const float compressed = static_cast<float>(clipped * static_cast<double>(static_cast<float>(13 / 255.0 * 20.0)));
  const double dry = 254 / 255.0;
  const double wet = 127 / 255.0;
  auto expected = [&](int n) {
    // The delay line of 340 frames echoes the constant from frame 340 on,
    // until row 2 sets the wet level to 0.
    const bool echo = n >= 340 && n < row_frames;
    const float y = static_cast<float>(dry * compressed + (echo ? wet * compressed : 0.0));
    const float delayed = static_cast<float>(static_cast<double>(y) + kDenormalOffset);
    const float gain = static_cast<float>(GateGain(n));
    const float gated = GateGain(n) == 1.0 ? delayed : static_cast<float>(static_cast<double>(delayed) * gain);
    return ConvertSample(254, gated);
  };
  int silent = 0;
  for (int n = 0; n < 2 * row_frames; ++n) {
    const std::size_t at = 44 + static_cast<std::size_t>(n) * 4;
    const auto left = static_cast<std::int16_t>(sink.bytes[at] | (sink.bytes[at + 1] << 8));
    const auto right = static_cast<std::int16_t>(sink.bytes[at + 2] | (sink.bytes[at + 3] << 8));
    ASSERT_EQ(left, expected(n)) << n;
    ASSERT_EQ(right, left) << n;
    silent += left == 0;
  }
  EXPECT_EQ(silent, 6 * 681);                            // 980..1660 of each 1,760-frame gate period
  EXPECT_GT(expected(500), expected(100));               // the echo adds in
  EXPECT_EQ(expected(row_frames + 100), expected(100));  // and is gone in row 2
}

TEST(EffectsChainTest, BuiltinChainsCarryTestSourcesToTheMix) {
  // Every instrument slot of the built-in song plays a constant; its effect
  // chains (all nine effect types) must carry it into the mix, finite.
  ModuleError module_error;
  const SongModule module = *ReadModule(BuiltinModule(), &module_error);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  int effects = 0;
  for (int k = 0; k < engine->unit_count; ++k) {
    const std::uint8_t type = engine->unit_types[static_cast<std::size_t>(k)];
    if (IsInstrument(type)) {
      engine->units[static_cast<std::size_t>(k)] =
          std::make_unique<test::TestUnit>(0.05f * static_cast<float>(k % 5 + 1));
    } else if (UnitType(type).kind == UnitKind::kEffect || UnitType(type).kind == UnitKind::kAlwaysOn) {
      ASSERT_NE(engine->units[static_cast<std::size_t>(k)], nullptr) << k;
      ++effects;
    }
  }
  EXPECT_EQ(effects, 23);
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  int loud_rows = 0;
  for (int row = 0; row < 400; ++row) {
    const int frames = AdvanceRow(*engine, mix.data());
    float peak = 0.0f;
    for (int f = 0; f < frames; ++f) {
      const StereoFrame& s = mix[static_cast<std::size_t>(f)];
      ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right)) << row << " " << f;
      peak = std::max({peak, std::fabs(s.left), std::fabs(s.right)});
    }
    loud_rows += peak > 0.01f;
  }
  EXPECT_EQ(loud_rows, 400);
}

}  // namespace
}  // namespace qel
