// Engine start-up and the row graph: who renders, and what reaches whom.
#include "engine/song_engine.h"

#include <gtest/gtest.h>

#include "engine/unit_types.h"
#include "platform/audio_device.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::TestUnit;

// A module of `types` (unit 0 is the master track) with one-row blocks, the
// given render order and routes. Test units then take the slots.
struct Graph {
  explicit Graph(std::vector<std::uint8_t> types, std::vector<std::uint8_t> order, std::vector<RoutePlan> routes,
                 std::uint16_t first = 0, std::uint16_t last = 65535) {
    const ModulePlan plan = test::GraphPlan(types, std::move(order), std::move(routes), 1, first, last);
    bytes = WriteModule(plan);
    module = test::MustRead(bytes);
    engine = test::Start(module);
  }

  TestUnit* Put(int slot, float value, bool result = true, bool add = false) {
    auto unit = std::make_unique<TestUnit>(value, result, add);
    TestUnit* raw = unit.get();
    engine->units[static_cast<std::size_t>(slot)] = std::move(unit);
    return raw;
  }

  StereoFrame Row(int position, int frames = 4) {
    engine->row_position = position;
    std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
    RenderRow(*engine, out.data(), frames);
    return out[0];
  }

  std::vector<std::uint8_t> bytes;
  SongModule module;
  std::unique_ptr<SongEngine> engine;
};

constexpr std::uint8_t kClipper = 2;
constexpr std::uint8_t kDelay = 5;
constexpr std::uint8_t kUnison = 20;

TEST(SongEngineTest, RoutesScaleByAmountAndAddUp) {
  // 1 → 0 twice (255 and 51): the source adds once per route.
  Graph g({0, kClipper}, {1, 0}, {{1, 0, 255}, {1, 0, 51}});
  g.Put(1, 0.5f);
  // An effect without input does not render: route into it from nowhere.
  EXPECT_EQ(g.Row(1).left, 0.0f);
  Graph h({0, kDelay}, {1, 0}, {{1, 0, 255}, {1, 0, 51}});
  h.Put(1, 0.5f);
  const float gain = static_cast<float>(51 / 255.0);
  const float once = static_cast<float>(0.5 * 1.0 + 0.0);
  EXPECT_EQ(h.Row(1).left, static_cast<float>(0.5 * static_cast<double>(gain) + once));
}

TEST(SongEngineTest, AmountZeroStillWakesTheDestination) {
  Graph g({0, kDelay, kClipper}, {1, 2, 0}, {{1, 2, 0}, {2, 0, 255}});
  g.Put(1, 0.25f);
  TestUnit* effect = g.Put(2, 0.75f, true, true);
  EXPECT_EQ(g.Row(1).left, 0.75f);  // 0.25 × 0 added, then the effect's own 0.75
  EXPECT_EQ(effect->renders, 1);
  EXPECT_EQ(effect->first_input[0], 0.0f);
}

TEST(SongEngineTest, FalseResultRoutesNothingAndWakesNothing) {
  Graph g({0, kDelay, kClipper}, {1, 2, 0}, {{1, 2, 255}, {2, 0, 255}});
  g.Put(1, 0.25f, false);
  TestUnit* effect = g.Put(2, 0.75f);
  EXPECT_EQ(g.Row(1).left, 0.0f);
  EXPECT_EQ(effect->renders, 0);
}

TEST(SongEngineTest, InstrumentRendersInsideItsActiveRowsOrWithInput) {
  // Active rows 3..5: positions (row index + 1) 3, 4, 5.
  Graph g({0, kUnison}, {1, 0}, {{1, 0, 255}}, 3, 5);
  TestUnit* synth = g.Put(1, 1.0f);
  for (int position = 1; position <= 7; ++position) g.Row(position);
  EXPECT_EQ(synth->renders, 3);
  // Outside them it renders only when something was routed in earlier.
  Graph h({0, kDelay, kUnison}, {1, 2, 0}, {{1, 2, 255}, {2, 0, 255}}, 3, 5);
  h.Put(1, 0.5f);
  TestUnit* fed = h.Put(2, 1.0f);
  h.Row(10);
  EXPECT_EQ(fed->renders, 1);
}

TEST(SongEngineTest, LateRoutesAreLostExceptIntoTheMix) {
  // 2 renders before 1 and routes nothing; 1 routes into 2 after it rendered.
  Graph g({0, kDelay, kDelay}, {2, 1, 0}, {{1, 2, 255}, {1, 0, 255}, {2, 0, 255}});
  TestUnit* late = g.Put(2, 0.0f, true, true);
  g.Put(1, 0.5f);
  EXPECT_EQ(g.Row(1).left, 0.5f);
  EXPECT_EQ(g.Row(2).left, 0.5f);
  EXPECT_EQ(late->first_input, (std::vector<float>{0.0f, 0.0f}));  // cleared at every row
}

TEST(SongEngineTest, LastRenderOrderEntryNeverRenders) {
  Graph g({0, kDelay}, {0, 1}, {{1, 0, 255}});
  TestUnit* delay = g.Put(1, 0.5f);
  EXPECT_EQ(g.Row(1).left, 0.0f);
  EXPECT_EQ(delay->renders, 0);
}

TEST(SongEngineTest, SingleUnitModuleIsSilence) {
  Graph g({0}, {0}, {});
  EXPECT_EQ(g.Row(1).left, 0.0f);
  EXPECT_EQ(g.engine->buffers.size(), static_cast<std::size_t>(kUnitBufferFrames));
}

TEST(SongEngineTest, AdvanceRowAppliesSongRowsAndThenGoesOnAsATail) {
  // Three song rows; the master track has a fourth row that the song never
  // reaches, so the tail keeps the third row's length.
  ModulePlan plan = test::GraphPlan({0, kUnison}, {1, 0}, {{1, 0, 255}}, 3);
  plan.units[0].rows = {{255, 255, 255}, {10, 2, 150}, {255, 255, 255}, {1, 1, 30}};
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  auto unit = std::make_unique<TestUnit>(0.5f);
  TestUnit* synth = unit.get();
  engine->units[1] = std::move(unit);
  std::vector<StereoFrame> mix(kUnitBufferFrames, StereoFrame{-1.0f, -1.0f});
  const int expected_frames[] = {5292, 8820, 8820, 8820, 8820};  // 125 × 4, then 150 × 2
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    const int frames = AdvanceRow(*engine, mix.data());
    EXPECT_EQ(frames, expected_frames[row]);
    EXPECT_EQ(engine->row_position, row + 1);
    EXPECT_EQ(synth->ticks, std::min(row + 1, 3));
    EXPECT_EQ(synth->renders, row + 1);
    EXPECT_EQ(mix[static_cast<std::size_t>(frames) - 1].left, 0.5f);  // the whole row is mixed
    EXPECT_EQ(mix[static_cast<std::size_t>(frames)].left, -1.0f);     // and nothing past it
    EXPECT_EQ(engine->master.volume(), row == 0 ? kStartVolume : 10);
  }

  // Loading again starts over from row 0 with fresh units.
  LoadModule(*engine, module);
  EXPECT_EQ(engine->row_position, 0);
  EXPECT_EQ(engine->master.volume(), kStartVolume);
  EXPECT_EQ(dynamic_cast<TestUnit*>(engine->units[1].get()), nullptr);
  EXPECT_EQ(AdvanceRow(*engine, mix.data()), 5292);
  EXPECT_EQ(AdvanceRow(*engine, mix.data()), 8820);
  EXPECT_EQ(engine->master.volume(), 10);
}

class FailingDevice : public AudioDevice {
 public:
  explicit FailingDevice(int step) : step_(step) {}
  int Create() override { return Fail(1); }
  int SetCooperativeLevel(void*, int level) override { return level == kPriorityLevel ? Fail(2) : -1; }
  int CreatePrimaryBuffer() override { return Fail(3); }
  int SetPrimaryFormat(const DeviceFormat& f) override { return f.block_align == 4 ? Fail(4) : -1; }
  int CreateSecondaryBuffer(std::uint32_t flags, std::uint32_t bytes, const DeviceFormat&) override {
    return flags == kSecondaryBufferFlags && bytes == kSecondaryBufferBytes ? Fail(5) : -1;
  }
  void ClearSecondaryBuffer() override { cleared = true; }
  bool cleared = false;

 private:
  int Fail(int step) const { return step == step_ ? 1 : 0; }
  int step_;
};

TEST(SongEngineTest, AFailingDeviceStepStopsStartUp) {
  const std::vector<std::uint8_t> bytes = WriteModule(test::SilentPlan(100));
  const SongModule module = test::MustRead(bytes);
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    FailingDevice device(step);
    SongEngine engine;
    EXPECT_FALSE(StartEngine(engine, device, module));
    EXPECT_EQ(engine.unit_count, 0);
    EXPECT_EQ(engine.song_length, 0);
    EXPECT_EQ(engine.row_length, 0);
    EXPECT_EQ(engine.master.volume(), 254);
    EXPECT_FALSE(device.cleared);
  }
  FailingDevice fine(0);
  SongEngine engine;
  EXPECT_TRUE(StartEngine(engine, fine, module));
  EXPECT_TRUE(fine.cleared);
  EXPECT_EQ(engine.song_length, 100);
}

}  // namespace
}  // namespace qel
