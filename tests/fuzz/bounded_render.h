// One fuzz input: the module check, and for a module it accepts, the summary
// and graph text, engine start-up and a bounded render through the row steps
// and both sample conversions. Shared by the libFuzzer target and the test
// that replays the seeds and the regression inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/renderer.h"
#include "app/song_info.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "platform/audio_device.h"

namespace qel::fuzz {

// At most 48 song rows and 16 tail rows, and at most kUnitFrameBudget frames
// summed over the units that exist: a module of 200 synths with ten voices
// costs no more than one synth. A row is cut to a quarter of that budget's
// share of one unit, so even rows of 88,200 frames leave room for several
// rows; short rows are rendered whole.
inline constexpr int kMaxSongRows = 48;
inline constexpr int kMaxTailRows = 16;
inline constexpr std::int64_t kUnitFrameBudget = 1 << 18;

// Rows rendered, or -1 when the reader refused the module.
inline int RenderBounded(std::span<const std::uint8_t> bytes) {
  ModuleError error;
  const std::optional<SongModule> module = ReadModule(bytes, &error);
  if (!module) return -1;
  (void)TotalFrames(*module);
  (void)InfoText(*module, "fuzz");
  (void)InfoJson(*module, "fuzz");
  (void)GraphDot(*module, "fuzz");

  RestartRandomSource();
  AudioDevice device;
  auto engine = std::make_unique<SongEngine>();
  StartEngine(*engine, device, *module);
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(kUnitBufferFrames) * 8);
  RenderReport report;
  std::int64_t units = 1;
  for (const auto& unit : engine->units) units += unit != nullptr;
  const std::int64_t max_frames = kUnitFrameBudget / units;
  const int row_cap = static_cast<int>(std::max<std::int64_t>(max_frames / 4, 32));
  std::int64_t frames = 0;
  int rows = 0;
  auto row = [&] {
    StartRow(*engine);
    const int length = std::min(engine->row_length, row_cap);
    RenderRow(*engine, mix.data(), length);
    EncodeRow(SampleFormat::kPcm16, engine->master.volume(), mix.data(), length, samples.data(), &report, rows);
    EncodeRow(SampleFormat::kFloat32, engine->master.volume(), mix.data(), length, samples.data(), nullptr, rows);
    frames += length;
    ++rows;
  };
  for (int i = 0; i < engine->song_length && i < kMaxSongRows && frames < max_frames; ++i) row();
  // Then rows as --tail renders them: the bounded song ends here, so the rows
  // after it apply no cells and no master track.
  engine->song_length = rows;
  for (int i = 0; i < kMaxTailRows && frames < max_frames && engine->row_length > 0; ++i) row();
  return rows;
}

}  // namespace qel::fuzz
