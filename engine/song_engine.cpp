// Engine start-up, the row step and the per-row mixing graph.
#include "engine/song_engine.h"

#include <oneapi/tbb/info.h>

#include <algorithm>

#include "dsp/shared_tables.h"
#include "engine/create_unit.h"
#include "engine/frame_mix.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"

namespace qel {

// Drives a song from device start-up to mixed frames. StartEngine loads the module after the last
// device step has succeeded, so a failed step leaves the engine as it was. From then on each
// AdvanceRow yields one row: either StartRow moves units and master track forward and RenderRow
// mixes, or a batch is rendered ahead and handed out row by row. Both ways share the master
// cursor, row length and row position held in SongEngine, and these must move in the same order
// for the output to match.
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
  return true;
}

void LoadModule(SongEngine& engine, const SongModule& module, int buffer_frames) {
  engine.scheduler.reset();  // it was planned for the units being replaced
  engine.rows_ahead.clear();
  engine.first_row_ahead = 0;
  engine.rows_promised = 0;
  engine.master = MasterCursor(module);
  engine.row_length = engine.master.RowLength();
  engine.song_length = module.song_length;
  engine.unit_count = module.unit_count;
  engine.units.clear();
  engine.units.resize(static_cast<std::size_t>(module.unit_count));
  engine.unit_types = module.unit_types;
  engine.render_order = module.render_order;
  engine.first_active_rows.assign(static_cast<std::size_t>(module.unit_count), 0);
  engine.last_active_rows.assign(static_cast<std::size_t>(module.unit_count), 0);
  engine.routes = module.routes;
  engine.row_position = 0;
  engine.warnings.clear();
  for (int k = 0; k < module.unit_count; ++k) {
    const UnitBlock& block = module.units[static_cast<std::size_t>(k)];
    const UnitTypeInfo& type = UnitType(block.type);
    if (type.kind == UnitKind::kMasterTrack || type.kind == UnitKind::kNone) continue;
    engine.first_active_rows[static_cast<std::size_t>(k)] = block.first_active;
    engine.last_active_rows[static_cast<std::size_t>(k)] = block.last_active;
    std::unique_ptr<Unit>& unit = engine.units[static_cast<std::size_t>(k)];
    unit = CreateUnit(block.type, block.row_count, block.after_header, block.voices);
    if (unit == nullptr) continue;
    const std::string name = "unit " + std::to_string(k) + " (" + std::string(type.class_name) + "): ";
    for (const std::string& line : unit->LoadWarnings()) engine.warnings.push_back(name + line);
  }
  engine.buffer_frames = buffer_frames;
  engine.buffers.assign(static_cast<std::size_t>(engine.unit_count) * static_cast<std::size_t>(buffer_frames),
                        StereoFrame{0.0f, 0.0f});
  engine.has_input.assign(static_cast<std::size_t>(engine.unit_count), 0);
  engine.row_started.assign(static_cast<std::size_t>(engine.unit_count), 0);
}

void StartRow(SongEngine& engine) {
  if (engine.row_position < engine.song_length) {
    for (const std::unique_ptr<Unit>& unit : engine.units) {
      if (unit) unit->Tick();
    }
    // The row length changes before the row is rendered, so a tempo change already applies to the
    // row that sets it.
    if (engine.master.Next()) engine.row_length = engine.master.RowLength();
  }
  engine.row_position += 1;
}

namespace {

// Rows opened ahead while the pipeline has room, up to `most` open: the
// master track walked ahead as StartRow walks it, the units' cells applied in
// the scheduler's tasks.
void OpenRowsAhead(SongEngine& engine, std::int64_t most) {
  RowScheduler& scheduler = *engine.scheduler;
  const std::size_t ring = engine.rows_ahead.size();
  most = std::min<std::int64_t>(most, scheduler.most_open_rows());
  while (scheduler.open_rows() < most) {
    const auto open = static_cast<std::size_t>(scheduler.open_rows());
    SongEngine::RowAhead next = open == 0 ? SongEngine::RowAhead{engine.master, engine.row_length, engine.row_position}
                                          : engine.rows_ahead[(engine.first_row_ahead + open - 1) % ring];
    const bool ticks = next.row_position < engine.song_length;
    if (ticks && next.master.Next()) next.row_length = next.master.RowLength();
    next.row_position += 1;
    engine.rows_ahead[(engine.first_row_ahead + open) % ring] = next;
    scheduler.OpenRow(engine, {next.row_length, static_cast<std::uint32_t>(next.row_position), ticks});
  }
}

// The oldest row ahead taken out: its timing into the engine, its mix into
// `out`.
int TakeRowAhead(SongEngine& engine, StereoFrame* out) {
  RowScheduler& scheduler = *engine.scheduler;
  const StereoFrame* mix = scheduler.OldestMix();
  const SongEngine::RowAhead& row = engine.rows_ahead[engine.first_row_ahead];
  engine.master = row.master;
  engine.row_length = row.row_length;
  engine.row_position = row.row_position;
  std::copy_n(mix, static_cast<std::size_t>(row.row_length), out);
  // An observer of the mix reads it from unit 0's buffer, as after a row
  // rendered in place.
  if (engine.observer != nullptr) std::copy_n(mix, static_cast<std::size_t>(row.row_length), engine.Buffer(0));
  scheduler.CloseOldest();
  engine.first_row_ahead = (engine.first_row_ahead + 1) % engine.rows_ahead.size();
  return engine.row_length;
}

}  // namespace

int AdvanceRow(SongEngine& engine, StereoFrame* out) {
  RowScheduler* scheduler = engine.scheduler.get();
  const bool units_watched = engine.observer != nullptr && engine.observer->WatchesUnits();
  const bool ahead = scheduler != nullptr && scheduler->most_open_rows() >= 1 && !units_watched;
  if (ahead && engine.rows_promised > 0) {
    OpenRowsAhead(engine, engine.rows_promised);
    engine.rows_promised -= 1;
  } else if (ahead && scheduler->open_rows() == 0) {
    OpenRowsAhead(engine, scheduler->most_open_rows());
    scheduler->WaitOpenRows();
  }
  // Rows opened before the units came to be watched are handed out first.
  if (scheduler != nullptr && scheduler->open_rows() > 0) return TakeRowAhead(engine, out);
  StartRow(engine);
  RenderRow(engine, out, engine.row_length);
  return engine.row_length;
}

void PromiseRows(SongEngine& engine, std::int64_t rows) { engine.rows_promised = std::max<std::int64_t>(rows, 0); }

void HoldRows(SongEngine& engine) {
  engine.rows_promised = 0;
  if (engine.scheduler != nullptr) engine.scheduler->WaitOpenRows();
}

int LongestRow(const SongEngine& engine) {
  int longest = engine.row_length;
  // Walks a copy, so the engine's cursor stays put. Only rows not yet taken count; right after
  // loading that is the whole track, including rows beyond the song's end.
  for (MasterCursor rest = engine.master; !rest.done();) {
    if (rest.Next()) longest = std::max(longest, rest.RowLength());
  }
  return longest;
}

// Rows the pipeline holds: enough for the instruments of later rows to
// overlap the effect chains of earlier ones.
constexpr int kPipelineRows = 8;

int UsableCores() { return std::max(tbb::info::default_concurrency(), 1); }

void UseThreads(SongEngine& engine, int threads) {
  threads = std::min(threads, UsableCores());
  engine.scheduler.reset();  // its open rows are waited for first
  engine.scheduler = threads > 1 ? RowScheduler::Create(engine, threads, LongestRow(engine), kPipelineRows) : nullptr;
  engine.rows_ahead.assign(
      engine.scheduler != nullptr ? static_cast<std::size_t>(engine.scheduler->most_open_rows()) + 1 : 0,
      SongEngine::RowAhead{});
  engine.first_row_ahead = 0;
  engine.rows_promised = 0;
}

namespace {

// As the row decides for unit `u`: an instrument inside its active rows, an
// always-on effect, or a unit something was routed into.
bool RendersInRow(const SongEngine& engine, int u) {
  const auto i = static_cast<std::size_t>(u);
  const UnitKind kind = UnitType(engine.unit_types[i]).kind;
  const auto row = static_cast<std::uint32_t>(engine.row_position);
  const bool active =
      kind == UnitKind::kInstrument && engine.first_active_rows[i] <= row && row <= engine.last_active_rows[i];
  return active || kind == UnitKind::kAlwaysOn || engine.has_input[i] != 0;
}

// Unit `u`'s buffer added into the destination of each of its routes, in
// route order: onto 0 where the route reaches a buffer first.
void RouteOn(SongEngine& engine, int u, std::size_t count) {
  const StereoFrame* source = engine.Buffer(u);
  for (const Route& route : engine.routes) {
    if (route.source != u) continue;
    const double gain = static_cast<float>(route.amount / 255.0);
    AddToSum(engine.Buffer(route.destination), source, gain, count, engine.row_started[route.destination] != 0);
    engine.row_started[route.destination] = 1;
    engine.has_input[route.destination] = 1;
  }
}

}  // namespace

void RenderRow(SongEngine& engine, StereoFrame* out, int frames) {
  if (engine.scheduler != nullptr && frames >= 0 && frames <= engine.scheduler->longest_row()) {
    engine.scheduler->RenderRow(engine, out, frames);
    return;
  }
  const int n = engine.unit_count;
  const std::size_t count = static_cast<std::size_t>(std::max(frames, 0));
  // Every buffer ends the row cleared or written, as if all were cleared
  // first; a buffer a route reaches first gets that route's sum onto 0
  // directly, and the others are cleared before their unit renders or at
  // the end.
  std::fill(engine.row_started.begin(), engine.row_started.end(), 0);
  std::fill(engine.has_input.begin(), engine.has_input.end(), 0);

  // The last render order entry is never rendered.
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    Unit* unit = engine.units[static_cast<std::size_t>(u)].get();
    if (unit == nullptr || !RendersInRow(engine, u)) continue;
    StereoFrame* source = engine.Buffer(u);
    if (engine.row_started[static_cast<std::size_t>(u)] == 0) {
      ClearFrames(source, count);
      engine.row_started[static_cast<std::size_t>(u)] = 1;
    }
    if (!unit->Render(source, frames)) continue;
    if (engine.observer != nullptr) engine.observer->UnitRendered(u, source, frames);
    RouteOn(engine, u, count);
  }
  for (int u = 0; u < n; ++u) {
    if (engine.row_started[static_cast<std::size_t>(u)] == 0) ClearFrames(engine.Buffer(u), count);
  }
  std::copy_n(engine.Buffer(0), count, out);
}

}  // namespace qel
