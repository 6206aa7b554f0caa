// Rendering on several threads gives the one-thread bytes: for the built-in
// song, for a module of every unit type, and for graphs where units that draw
// from the shared random source sit on parallel branches.
#include "engine/row_scheduler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/renderer.h"
#include "song/builtin_module.h"
#include "tests/fuzz/seed_modules.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// What the units sent, row by row, as one sequence: the order of the calls
// and the bits they saw.
class SentLog : public RowObserver {
 public:
  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override {
    std::uint64_t hash = 1469598103934665603ull ^ static_cast<std::uint64_t>(unit);
    for (int i = 0; i < frames; ++i) {
      std::uint32_t bits[2];
      std::memcpy(bits, &buffer[i], sizeof bits);
      hash = (hash ^ bits[0]) * 1099511628211ull;
      hash = (hash ^ bits[1]) * 1099511628211ull;
    }
    calls.push_back(hash);
  }
  std::vector<std::uint64_t> calls;
};

struct Rendered {
  std::vector<std::uint8_t> wav;
  std::vector<std::uint64_t> sent;  // empty unless watched
};

// A render with an observer goes row by row; without one, on several
// threads, as a pipeline of rows.
// `wide`: the units on 256-bit vectors where the processor has them, else on
// the build's baseline vectors.
Rendered Render(const SongModule& module, int threads, bool watched, std::int64_t tail_frames = 0, bool wide = true) {
  std::unique_ptr<SongEngine> engine = test::Start(module);
  for (auto& unit : engine->units) {
    if (unit != nullptr) unit->UseWideVectors(wide);
  }
  UseThreads(*engine, threads);
  SentLog log;
  if (watched) engine->observer = &log;
  test::MemorySink sink;
  std::string error;
  RenderOptions options{.progress = false};
  options.tail_frames = tail_frames;
  EXPECT_TRUE(RenderRows(*engine, sink, nullptr, options, nullptr, &error)) << error;
  return {std::move(sink.bytes), std::move(log.calls)};
}

void ExpectSameOnEveryThreadCount(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const SongModule module = test::MustRead(bytes);
  const Rendered one = Render(module, 1, true, 44100);
  for (int threads : {2, 3, 8}) {
    const Rendered watched = Render(module, threads, true, 44100);
    EXPECT_EQ(watched.wav, one.wav) << name << " at " << threads << " threads, row by row";
    EXPECT_EQ(watched.sent, one.sent) << name << " at " << threads << " threads";
    EXPECT_EQ(Render(module, threads, false, 44100).wav, one.wav) << name << " at " << threads << " threads, pipelined";
  }
  EXPECT_EQ(Render(module, 3, false, 44100, false).wav, one.wav) << name << " on the baseline vectors";
}

TEST(RowSchedulerTest, EveryUnitTypeGivesTheOneThreadBytes) {
  for (const fuzz::SeedModule& seed : fuzz::SeedModules()) ExpectSameOnEveryThreadCount(seed.bytes, seed.name);
}

// UnisonSynth cells: unison 16, oscillator 1 noise (shape 4) or saw (2) at
// full volume, an open low-pass filter that nothing moves, a short envelope
// with a long hold, and a note; every other column 0.
std::vector<std::uint8_t> UnisonRow(std::uint8_t shape, std::uint8_t note, int voices) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(ColumnCount(20, voices)), 0);
  row[0] = 16;
  row[1] = shape;
  row[2] = 254;  // 255 would leave the column as it is
  row[4] = 2;
  row[5] = 200;
  row[11] = 1;
  row[12] = 200;
  row[13] = 40;
  row[14] = 2;
  row[16] = 200;
  row[17] = 20;
  row[18] = 10;
  row[24] = 128;  // filter envelope and LFO amounts of 0 Hz
  row[26] = 128;
  row[28] = 128;
  for (int v = 0; v < voices; ++v) row[static_cast<std::size_t>(29 + v)] = note;
  return row;
}

// Units 1..4 are unison synths on their own branches, two of them playing
// noise; 5 is a drum synth; 6 a reverb that several of them feed; 7 an echo
// after it. Their draws from the shared sources interleave only in render
// order if the scheduler serialises them.
std::vector<std::uint8_t> ParallelDrawers() {
  ModulePlan plan;
  // Rows of 11,025 frames, so the branches overlap in time.
  plan.tempo = 60;
  plan.lines_per_beat = 4;
  plan.song_length = 12;
  UnitPlan master;
  master.type = 0;
  plan.units.push_back(master);
  for (int k = 0; k < 4; ++k) {
    UnitPlan u;
    u.type = 20;
    u.voices = 4;
    const std::uint8_t shape = k % 2 == 0 ? 4 : 2;
    for (int r = 0; r < 12; ++r) {
      u.rows.push_back(UnisonRow(shape, r % 4 == 0 ? static_cast<std::uint8_t>(0x40 + k + r) : 0, 4));
    }
    plan.units.push_back(u);
  }
  plan.units.push_back(fuzz::SeedUnit(1, 12, 5));
  plan.units.push_back(fuzz::SeedUnit(16, 2, 6));
  plan.units.push_back(fuzz::SeedUnit(5, 2, 7));
  plan.render_order = {1, 3, 5, 2, 4, 6, 7, 0};
  plan.routes = {{1, 6, 200}, {2, 0, 120}, {3, 6, 90},  {4, 0, 255}, {5, 6, 255},
                 {5, 0, 60},  {6, 7, 255}, {7, 0, 255}, {3, 0, 70},  {7, 2, 255}};
  return WriteModule(plan);
}

TEST(RowSchedulerTest, UnitsThatDrawKeepTheirOrderOnParallelBranches) {
  ExpectSameOnEveryThreadCount(ParallelDrawers(), "parallel drawers");
}

std::vector<std::uint8_t> MixBytes(const std::vector<StereoFrame>& mix, int frames) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * sizeof(StereoFrame));
  std::memcpy(bytes.data(), mix.data(), bytes.size());
  return bytes;
}

// A loop may promise its rows, end the promise early, go on without one and
// watch the units for a while: every row is still the one-thread row, and
// the rows opened ahead are handed out first, in order.
TEST(RowSchedulerTest, PromisedHeldAndWatchedRowsFollowOneAnother) {
  const std::vector<std::uint8_t> bytes = ParallelDrawers();
  const SongModule module = test::MustRead(bytes);
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  std::vector<std::vector<std::uint8_t>> expected;
  {
    std::unique_ptr<SongEngine> engine = test::Start(module);
    for (int row = 0; row < 40; ++row) expected.push_back(MixBytes(mix, AdvanceRow(*engine, mix.data())));
  }
  std::unique_ptr<SongEngine> engine = test::Start(module);
  UseThreads(*engine, 4);
  SentLog log;
  int row = 0;
  auto take = [&](int rows, const char* stage) {
    for (int k = 0; k < rows; ++k, ++row) {
      EXPECT_EQ(MixBytes(mix, AdvanceRow(*engine, mix.data())), expected[static_cast<std::size_t>(row)])
          << "row " << row << ", " << stage;
    }
  };
  // Ten rows promised and four taken leave six open; two more are taken
  // without a promise, and of the five watched, the first four were opened
  // before and the fifth (a song row still: the song has 12) goes alone.
  PromiseRows(*engine, 10);
  take(4, "promised");
  HoldRows(*engine);
  take(2, "after the promise");
  engine->observer = &log;
  take(5, "watched");
  EXPECT_FALSE(log.calls.empty()) << "the watched rows went one by one";
  engine->observer = nullptr;
  PromiseRows(*engine, 40 - row);
  take(40 - row, "promised again");
}

// An observer of the mix alone lets the rows go ahead; it still
// sees each row's mix in unit 0's buffer, and the row's length.
class MixLog : public RowObserver {
 public:
  void UnitRendered(int, const StereoFrame*, int) override { ++unit_calls; }
  bool RowDone(const SongEngine& engine, int frames, std::string*) override {
    std::uint64_t hash = 1469598103934665603ull ^ static_cast<std::uint64_t>(frames);
    for (int i = 0; i < frames; ++i) {
      std::uint32_t bits[2];
      std::memcpy(bits, &engine.buffers[static_cast<std::size_t>(i)], sizeof bits);
      hash = (hash ^ bits[0]) * 1099511628211ull;
      hash = (hash ^ bits[1]) * 1099511628211ull;
    }
    rows.push_back(hash);
    return true;
  }
  bool WatchesUnits() const override { return false; }
  std::vector<std::uint64_t> rows;
  int unit_calls = 0;
};

TEST(RowSchedulerTest, AnObserverOfTheMixSeesTheOneThreadRows) {
  std::vector<std::uint8_t> bytes;
  for (const fuzz::SeedModule& seed : fuzz::SeedModules()) {
    if (seed.name.find("Reverb") != std::string::npos) bytes = seed.bytes;
  }
  const SongModule module = test::MustRead(bytes);
  std::vector<std::uint64_t> expected;
  for (int threads : {1, 8}) {
    std::unique_ptr<SongEngine> engine = test::Start(module);
    UseThreads(*engine, threads);
    MixLog log;
    engine->observer = &log;
    test::MemorySink sink;
    std::string error;
    ASSERT_TRUE(RenderRows(*engine, sink, nullptr, RenderOptions{.progress = false}, nullptr, &error)) << error;
    if (threads == 1) {
      expected = log.rows;
      EXPECT_FALSE(expected.empty());
    } else {
      EXPECT_EQ(log.rows, expected);
      // With one usable core (a narrow CPU mask) the engine renders on one
      // thread, where no row goes ahead.
      if (UsableCores() > 1) {
        EXPECT_EQ(log.unit_calls, 0) << "the rows were not rendered ahead";
      }
    }
  }
}

TEST(RowSchedulerTest, FullSongBuiltinGivesTheOneThreadBytes) {
  const std::vector<std::uint8_t> bytes(BuiltinModule().begin(), BuiltinModule().end());
  const SongModule module = test::MustRead(bytes);
  const Rendered one = Render(module, 1, false);
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(Render(module, threads, false).wav, one.wav) << threads << " threads";
  }
  EXPECT_EQ(Render(module, 8, true).wav, one.wav) << "8 threads, row by row";
  EXPECT_EQ(Render(module, 8, false, 0, false).wav, one.wav) << "8 threads, baseline vectors";
}

}  // namespace
}  // namespace qel
