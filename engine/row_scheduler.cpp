// The unit graph of one or more rows as tasks on a oneTBB arena.
#include "engine/row_scheduler.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>

#include "engine/frame_mix.h"
#include "engine/song_engine.h"
#include "engine/unit_types.h"

namespace qel {

// The arena asks for no more threads than the thread library will start (the
// processors this process may run on): beyond that it only warns on standard
// error. The bytes do not depend on the count.
struct RowScheduler::Pool {
  explicit Pool(int threads) : arena(std::min(threads, tbb::info::default_concurrency())) {}
  tbb::task_arena arena;
  tbb::task_group group;
};

namespace {

// Scratch for the parts of all units together, and the buffers of a batch;
// past them, units render their parts in one task and batches are shorter
// (the same bytes, less parallel).
constexpr std::size_t kMaxScratchFrames = std::size_t{8} << 20;  // 64 MiB
constexpr std::size_t kMaxSlotFrames = std::size_t{8} << 20;     // 64 MiB

}  // namespace

RowScheduler::~RowScheduler() = default;

std::unique_ptr<RowScheduler> RowScheduler::Create(const SongEngine& engine, int threads, int longest_row,
                                                   int batch_rows) {
  const int n = engine.unit_count;
  if (n < 1 || engine.units[0] != nullptr) return nullptr;
  for (const Route& route : engine.routes) {
    if (route.source == route.destination) return nullptr;
  }
  // Positions 0 .. n − 2 render; the last entry never does.
  std::vector<int> position(static_cast<std::size_t>(n), -1);
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    if (position[static_cast<std::size_t>(u)] >= 0) return nullptr;
    position[static_cast<std::size_t>(u)] = k;
  }

  std::unique_ptr<RowScheduler> s(new RowScheduler());
  s->unit_count_ = n;
  s->longest_row_ = std::max(longest_row, 0);
  s->task_of_unit_.assign(static_cast<std::size_t>(n), -1);
  std::vector<int> position_of_task;
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    if (engine.units[static_cast<std::size_t>(u)] == nullptr) continue;
    Task t;
    t.unit = u;
    t.renders = true;
    s->task_of_unit_[static_cast<std::size_t>(u)] = static_cast<int>(s->tasks_.size());
    s->tasks_.push_back(std::move(t));
    position_of_task.push_back(k);
  }
  Task mix;
  mix.unit = 0;
  s->task_of_unit_[0] = static_cast<int>(s->tasks_.size());
  s->tasks_.push_back(std::move(mix));
  position_of_task.push_back(n);

  // Inputs: a source adds into a destination only when it renders earlier
  // in the row (the mix takes every source); sources in render order, a
  // source's routes in route order.
  for (std::size_t i = 0; i < s->tasks_.size(); ++i) {
    Task& t = s->tasks_[i];
    for (int k = 0; k + 1 < n && k < position_of_task[i]; ++k) {
      const int source = engine.render_order[static_cast<std::size_t>(k)];
      const int from = s->task_of_unit_[static_cast<std::size_t>(source)];
      if (from < 0) continue;
      bool linked = false;
      for (const Route& route : engine.routes) {
        if (route.source != source || route.destination != t.unit) continue;
        t.inputs.push_back({source, static_cast<float>(route.amount / 255.0)});
        linked = true;
      }
      if (linked) {
        s->tasks_[static_cast<std::size_t>(from)].successors.push_back(static_cast<int>(i));
        ++t.predecessors;
      }
    }
  }

  // Turns at each shared generator, in render order; a unit alone at its
  // generators needs none beyond its own rows' order.
  for (unsigned generator : {kDrawsRandomSource, kDrawsNoiseCursor}) {
    std::vector<int> drawers;
    for (std::size_t i = 0; i < s->tasks_.size(); ++i) {
      const Task& t = s->tasks_[i];
      if (t.renders && (engine.units[static_cast<std::size_t>(t.unit)]->SharedDraws() & generator) != 0) {
        drawers.push_back(static_cast<int>(i));
      }
    }
    if (drawers.size() < 2) continue;
    for (std::size_t d = 0; d + 1 < drawers.size(); ++d) {
      s->tasks_[static_cast<std::size_t>(drawers[d])].next_drawers.push_back(drawers[d + 1]);
      ++s->tasks_[static_cast<std::size_t>(drawers[d + 1])].drawers_before;
    }
    s->tasks_[static_cast<std::size_t>(drawers.back())].next_row_drawers.push_back(drawers.front());
    ++s->tasks_[static_cast<std::size_t>(drawers.front())].previous_row_drawers_before;
  }

  // Scratch for units with parts, while it fits.
  std::size_t scratch_frames = 0;
  for (Task& t : s->tasks_) {
    if (!t.renders) continue;
    const int parts = engine.units[static_cast<std::size_t>(t.unit)]->PartCount();
    const std::size_t frames = static_cast<std::size_t>(parts) * static_cast<std::size_t>(s->longest_row_);
    if (parts < 2 || scratch_frames + frames > kMaxScratchFrames) continue;
    t.parts = parts;
    scratch_frames += frames;
    s->most_parts_ = std::max(s->most_parts_, static_cast<std::size_t>(parts));
  }
  s->scratch_.assign(scratch_frames, StereoFrame{0.0f, 0.0f});
  std::size_t at = 0;
  for (Task& t : s->tasks_) {
    if (t.parts == 0) continue;
    t.scratch = s->scratch_.data() + at;
    at += static_cast<std::size_t>(t.parts) * static_cast<std::size_t>(s->longest_row_);
  }
  s->part_sent_.assign(s->tasks_.size() * s->most_parts_, 0);

  // A batch's buffers: every unit's, for every row of the batch.
  const std::size_t row_frames = static_cast<std::size_t>(n) * static_cast<std::size_t>(std::max(s->longest_row_, 1));
  const auto fitting = static_cast<int>(std::max<std::size_t>(kMaxSlotFrames / row_frames, 1));
  s->batch_rows_ = std::clamp(batch_rows, 1, fitting);
  if (s->batch_rows_ > 1) s->slots_.assign(static_cast<std::size_t>(s->batch_rows_) * row_frames, StereoFrame{});

  const std::size_t jobs = s->tasks_.size() * static_cast<std::size_t>(s->batch_rows_);
  s->waiting_ = std::make_unique<std::atomic<int>[]>(jobs);
  s->roots_.assign(jobs, 0);
  s->sent_.assign(static_cast<std::size_t>(s->batch_rows_) * static_cast<std::size_t>(n), 0);
  s->has_input_.assign(s->sent_.size(), 0);
  s->pool_ = std::make_unique<Pool>(std::max(threads, 1));
  return s;
}

StereoFrame* RowScheduler::Slot(int unit, int b) const {
  if (!own_buffers_) return engine_->Buffer(unit);
  const std::size_t row_frames = static_cast<std::size_t>(unit_count_) * static_cast<std::size_t>(longest_row_);
  return const_cast<StereoFrame*>(slots_.data()) + static_cast<std::size_t>(b) * row_frames +
         static_cast<std::size_t>(unit) * static_cast<std::size_t>(longest_row_);
}

void RowScheduler::RenderRow(SongEngine& engine, StereoFrame* out, int frames) {
  const ScheduledRow row{frames, static_cast<std::uint32_t>(engine.row_position), false};
  Render(engine, std::span<const ScheduledRow>(&row, 1), false);
  const std::size_t count = static_cast<std::size_t>(frames);
  // Buffers outside the graph are cleared as the one-thread row clears them.
  for (int u = 0; u < engine.unit_count; ++u) {
    if (task_of_unit_[static_cast<std::size_t>(u)] < 0) ClearFrames(engine.Buffer(u), count);
  }
  for (int u = 0; u < engine.unit_count; ++u) engine.has_input[static_cast<std::size_t>(u)] = has_input_[u];
  // What the units sent, in render order, as the one-thread row reports it.
  if (engine.observer != nullptr) {
    for (const Task& t : tasks_) {
      if (t.renders && sent_[static_cast<std::size_t>(t.unit)] != 0) {
        engine.observer->UnitRendered(t.unit, engine.Buffer(t.unit), frames);
      }
    }
  }
  std::copy_n(engine.Buffer(0), count, out);
}

void RowScheduler::RenderRows(SongEngine& engine, std::span<const ScheduledRow> rows) {
  if (batch_rows_ == 1) {
    // No room for a batch: one row at a time in the engine's buffers.
    for (const ScheduledRow& row : rows) {
      engine_ = &engine;
      own_buffers_ = false;
      Render(engine, std::span<const ScheduledRow>(&row, 1), false);
    }
    return;
  }
  Render(engine, rows.first(std::min<std::size_t>(rows.size(), static_cast<std::size_t>(batch_rows_))), true);
}

void RowScheduler::Render(SongEngine& engine, std::span<const ScheduledRow> rows, bool own_buffers) {
  engine_ = &engine;
  rows_ = rows;
  own_buffers_ = own_buffers;
  std::fill(sent_.begin(), sent_.end(), 0);
  std::fill(has_input_.begin(), has_input_.end(), 0);
  // Units that never render still apply their rows.
  for (const ScheduledRow& row : rows) {
    if (!row.ticks) continue;
    for (int u = 0; u < engine.unit_count; ++u) {
      if (task_of_unit_[static_cast<std::size_t>(u)] < 0 && engine.units[static_cast<std::size_t>(u)] != nullptr) {
        engine.units[static_cast<std::size_t>(u)]->Tick();
      }
    }
  }
  // Every count set before any task runs: a running task brings its
  // successors' counts to 0 and starts them itself.
  const std::size_t task_count = tasks_.size();
  std::size_t root_count = 0;
  for (std::size_t b = 0; b < rows.size(); ++b) {
    for (std::size_t i = 0; i < task_count; ++i) {
      const Task& t = tasks_[i];
      int count = t.predecessors + t.drawers_before;
      if (b > 0) count += t.previous_row_drawers_before + (t.renders ? 1 : 0);
      waiting_[b * task_count + i].store(count, std::memory_order_relaxed);
      if (count == 0) roots_[root_count++] = static_cast<int>(b * task_count + i);
    }
  }
  pool_->arena.execute([&] {
    for (std::size_t r = 0; r < root_count; ++r) {
      const int job = roots_[r];
      pool_->group.run([this, job] { Run(job); });
    }
    pool_->group.wait();
  });
}

void RowScheduler::Run(int job) {
  SongEngine& engine = *engine_;
  const std::size_t task_count = tasks_.size();
  const auto b = static_cast<int>(static_cast<std::size_t>(job) / task_count);
  const std::size_t i = static_cast<std::size_t>(job) % task_count;
  const Task& t = tasks_[i];
  const ScheduledRow& row = rows_[static_cast<std::size_t>(b)];
  const std::size_t count = static_cast<std::size_t>(row.frames);
  const std::size_t row_units = static_cast<std::size_t>(b) * static_cast<std::size_t>(unit_count_);
  Unit* unit = t.renders ? engine.units[static_cast<std::size_t>(t.unit)].get() : nullptr;
  if (unit != nullptr && row.ticks) unit->Tick();

  StereoFrame* dst = Slot(t.unit, b);
  ClearFrames(dst, count);
  bool any_input = false;
  for (const Input& in : t.inputs) {
    if (sent_[row_units + static_cast<std::size_t>(in.source)] == 0) continue;
    AddInto(dst, Slot(in.source, b), in.gain, count);
    any_input = true;
  }
  has_input_[row_units + static_cast<std::size_t>(t.unit)] = any_input ? 1 : 0;

  if (unit != nullptr) {
    const UnitKind kind = UnitType(engine.unit_types[static_cast<std::size_t>(t.unit)]).kind;
    const bool active = kind == UnitKind::kInstrument &&
                        engine.first_active_rows[static_cast<std::size_t>(t.unit)] <= row.position &&
                        row.position <= engine.last_active_rows[static_cast<std::size_t>(t.unit)];
    bool sent = false;
    if (active || kind == UnitKind::kAlwaysOn || any_input) {
      if (t.parts > 0) {
        // Parts at once, each into its own cleared scratch, added in order.
        const std::size_t stride = static_cast<std::size_t>(longest_row_);
        std::uint8_t* part_sent = part_sent_.data() + i * most_parts_;
        tbb::parallel_for(0, t.parts, [&](int p) {
          StereoFrame* scratch = t.scratch + static_cast<std::size_t>(p) * stride;
          ClearFrames(scratch, count);
          part_sent[p] = unit->RenderPart(p, scratch, row.frames) ? 1 : 0;
        });
        ClearFrames(dst, count);
        for (int p = 0; p < t.parts; ++p) {
          if (part_sent[p] != 0) AddInto(dst, t.scratch + static_cast<std::size_t>(p) * stride, 1.0f, count);
        }
        sent = unit->PartsResult();
      } else {
        sent = unit->Render(dst, row.frames);
      }
    }
    sent_[row_units + static_cast<std::size_t>(t.unit)] = sent ? 1 : 0;
  }

  for (int next : t.successors) Release(b * static_cast<int>(task_count) + next);
  for (int next : t.next_drawers) Release(b * static_cast<int>(task_count) + next);
  if (b + 1 < static_cast<int>(rows_.size())) {
    for (int next : t.next_row_drawers) Release((b + 1) * static_cast<int>(task_count) + next);
    if (t.renders) Release((b + 1) * static_cast<int>(task_count) + static_cast<int>(i));
  }
}

void RowScheduler::Release(int job) {
  if (waiting_[static_cast<std::size_t>(job)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
    pool_->group.run([this, job] { Run(job); });
  }
}

}  // namespace qel
