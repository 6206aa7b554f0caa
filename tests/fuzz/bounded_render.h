// One fuzz input: the module check, and for a module it accepts, the summary
// and graph text, the units' construction and a render bounded by work
// through the row steps and both sample conversions. Shared by the libFuzzer
// target and the test that replays the seeds and the regression inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/renderer.h"
#include "app/song_info.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"

namespace qel::fuzz {

// The work one input may take, in frames × (voices × copies + 1) summed over
// the units (EstimateWork's load, plus each unit's buffer clearing and
// routing): a module of 200 synths with ten voices and 32 copies costs no
// more than one small synth. Every accepted module renders at least one row.
inline constexpr std::int64_t kWorkBudget = 1 << 15;
// Rows are cut so that about this many fit the budget, at least kMinRowFrames
// long and never longer than the song asks for: cutting a row changes only
// how many frames one Render call gets, and every render path runs on calls
// of a few frames (the block sizes a row can end on are tested elsewhere).
inline constexpr std::int64_t kRowsInBudget = 24;
inline constexpr int kMinRowFrames = 16;
inline constexpr int kMaxSongRows = 48;
inline constexpr int kMaxTailRows = 16;

// The shared tables, built once per process: they are the same for every
// input, and building them is most of a small module's start-up.
inline void BuildTablesOnce() {
  static const bool built = [] {
    BuildSharedTables();
    return true;
  }();
  (void)built;
}

// Rows rendered, or -1 when the reader refused the module.
inline int RenderBounded(std::span<const std::uint8_t> bytes) {
  ModuleError error;
  const std::optional<SongModule> module = ReadModule(bytes, &error);
  if (!module) return -1;
  (void)TotalFrames(*module);
  (void)InfoText(*module, "fuzz");
  (void)InfoJson(*module, "fuzz");
  (void)GraphDot(*module, "fuzz");

  const std::int64_t load = std::max<std::int64_t>(EstimateWork(*module).per_frame_load, 0) + module->unit_count;
  const auto row_cap = static_cast<int>(
      std::clamp<std::int64_t>(kWorkBudget / (load * kRowsInBudget), kMinRowFrames, kUnitBufferFrames));
  BuildTablesOnce();
  RestartRandomSource();
  auto engine = std::make_unique<SongEngine>();
  // Only the frames a row of this input can fill.
  LoadModule(*engine, *module, row_cap);
  std::vector<StereoFrame> mix(static_cast<std::size_t>(row_cap));
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(row_cap) * 8);

  RenderReport report;
  std::int64_t work = 0;
  int rows = 0;
  auto row = [&] {
    StartRow(*engine);
    const int length = std::min(engine->row_length, row_cap);
    RenderRow(*engine, mix.data(), length);
    EncodeRow(SampleFormat::kPcm16, engine->master.volume(), mix.data(), length, samples.data(), &report, rows);
    EncodeRow(SampleFormat::kFloat32, engine->master.volume(), mix.data(), length, samples.data(), nullptr, rows);
    work += static_cast<std::int64_t>(std::max(length, 1)) * load;
    ++rows;
  };
  const auto within_budget = [&] { return rows == 0 || work < kWorkBudget; };
  for (int i = 0; i < engine->song_length && i < kMaxSongRows && within_budget(); ++i) row();
  // Then rows as --tail renders them: the bounded song ends here, so the rows
  // after it apply no cells and no master track.
  engine->song_length = rows;
  for (int i = 0; i < kMaxTailRows && within_budget() && engine->row_length > 0; ++i) row();
  return rows;
}

}  // namespace qel::fuzz
