// Engine start-up and the per-row mixing graph.
#include "engine/song_engine.h"

#include <algorithm>

#include "dsp/shared_tables.h"
#include "engine/create_unit.h"
#include "engine/unit_types.h"
#include "instruments/sampler.h"
#include "platform/audio_device.h"

namespace qel {

bool StartEngine(SongEngine& engine, AudioDevice& device, const SongModule& module) {
  const DeviceFormat format;
  if (device.Create() != 0) return false;
  if (device.SetCooperativeLevel(ForegroundWindow(), kPriorityLevel) != 0) return false;
  if (device.CreatePrimaryBuffer() != 0) return false;
  if (device.SetPrimaryFormat(format) != 0) return false;
  if (device.CreateSecondaryBuffer(kSecondaryBufferFlags, kSecondaryBufferBytes, format) != 0) return false;
  device.ClearSecondaryBuffer();

  BuildSharedTables();

  LoadModule(engine, module);

  engine.buffers.assign(static_cast<std::size_t>(engine.unit_count) * kUnitBufferFrames, StereoFrame{0.0f, 0.0f});
  engine.has_input.assign(static_cast<std::size_t>(engine.unit_count), 0);
  return true;
}

bool LoadModule(SongEngine& engine, const SongModule& module) {
  engine.tempo = module.tempo;
  engine.lines_per_beat = module.lines_per_beat;
  engine.row_length = RowLengthFor(engine.tempo, engine.lines_per_beat);
  engine.song_length = module.song_length;
  engine.unit_count = module.unit_count;
  engine.units.clear();
  engine.units.resize(static_cast<std::size_t>(module.unit_count));
  engine.unit_types = module.unit_types;
  engine.render_order = module.render_order;
  engine.first_active_rows.assign(static_cast<std::size_t>(module.unit_count), 0);
  engine.last_active_rows.assign(static_cast<std::size_t>(module.unit_count), 0);
  engine.routes = module.routes;
  engine.warnings.clear();
  engine.master = module.master;
  for (int k = 0; k < module.unit_count; ++k) {
    const UnitBlock& block = module.units[static_cast<std::size_t>(k)];
    const UnitKind kind = UnitType(block.type).kind;
    if (kind == UnitKind::kMasterTrack || kind == UnitKind::kNone) continue;
    engine.first_active_rows[static_cast<std::size_t>(k)] = block.first_active;
    engine.last_active_rows[static_cast<std::size_t>(k)] = block.last_active;
    engine.units[static_cast<std::size_t>(k)] =
        CreateUnit(block.type, block.row_count, block.after_header, block.voices);
    if (const auto* sampler = dynamic_cast<const Sampler*>(engine.units[static_cast<std::size_t>(k)].get())) {
      for (std::string& line : sampler->EmptySlotWarnings(k)) engine.warnings.push_back(std::move(line));
    }
  }
  return true;
}

int LongestRow(const SongEngine& engine) {
  int longest = engine.row_length;
  int tempo = engine.tempo;
  int lines_per_beat = engine.lines_per_beat;
  for (int p = 0; p < engine.master.rows; ++p) {
    if (engine.master.lines_per_beat[p] != kNoChange) lines_per_beat = engine.master.lines_per_beat[p];
    if (engine.master.tempo[p] != kNoChange) tempo = engine.master.tempo[p];
    longest = std::max(longest, RowLengthFor(tempo, lines_per_beat));
  }
  return longest;
}

void UseThreads(SongEngine& engine, int threads) {
  engine.scheduler = threads > 1 ? RowScheduler::Create(engine, threads, LongestRow(engine)) : nullptr;
}

void RenderRow(SongEngine& engine, StereoFrame* out, int frames) {
  if (engine.scheduler != nullptr && frames >= 0 && frames <= engine.scheduler->longest_row()) {
    engine.scheduler->RenderRow(engine, out, frames);
    return;
  }
  const int n = engine.unit_count;
  const std::size_t count = static_cast<std::size_t>(std::max(frames, 0));
  for (int u = 0; u < n; ++u) std::fill_n(engine.Buffer(u), count, StereoFrame{0.0f, 0.0f});
  std::fill(engine.has_input.begin(), engine.has_input.end(), 0);

  // The last render order entry is never rendered.
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    Unit* unit = engine.units[static_cast<std::size_t>(u)].get();
    if (unit == nullptr) continue;
    const UnitKind kind = UnitType(engine.unit_types[static_cast<std::size_t>(u)]).kind;
    const auto row = static_cast<std::uint32_t>(engine.row_position);
    const bool active = kind == UnitKind::kInstrument && engine.first_active_rows[static_cast<std::size_t>(u)] <= row &&
                        row <= engine.last_active_rows[static_cast<std::size_t>(u)];
    const bool renders = active || kind == UnitKind::kAlwaysOn || engine.has_input[static_cast<std::size_t>(u)] != 0;
    if (!renders) continue;
    StereoFrame* source = engine.Buffer(u);
    if (!unit->Render(source, frames)) continue;
    if (engine.observer != nullptr) engine.observer->UnitRendered(u, source, frames);
    for (const Route& route : engine.routes) {
      if (route.source != u) continue;
      const double gain = static_cast<float>(route.amount / 255.0);
      StereoFrame* dst = engine.Buffer(route.destination);
      for (std::size_t x = 0; x < count; ++x) {
        dst[x].left = static_cast<float>(static_cast<double>(source[x].left) * gain + dst[x].left);
        dst[x].right = static_cast<float>(static_cast<double>(source[x].right) * gain + dst[x].right);
      }
      engine.has_input[route.destination] = 1;
    }
  }
  std::copy_n(engine.Buffer(0), count, out);
}

}  // namespace qel
