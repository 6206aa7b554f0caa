// The unit graph of one row as tasks on a oneTBB arena.
#include "engine/row_scheduler.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>

#include "engine/song_engine.h"
#include "engine/unit_types.h"

namespace qel {

struct RowScheduler::Pool {
  explicit Pool(int threads) : arena(threads) {}
  tbb::task_arena arena;
  tbb::task_group group;
};

namespace {

// Scratch for the parts of all units together; past it, units render their
// parts in one task (the same bytes, less parallel).
constexpr std::size_t kMaxScratchFrames = std::size_t{8} << 20;  // 64 MiB

}  // namespace

RowScheduler::~RowScheduler() = default;

std::unique_ptr<RowScheduler> RowScheduler::Create(const SongEngine& engine, int threads, int longest_row) {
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
  s->longest_row_ = std::max(longest_row, 0);
  s->task_of_unit_.assign(static_cast<std::size_t>(n), -1);
  // Tasks in render order, then the mix.
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    if (engine.units[static_cast<std::size_t>(u)] == nullptr) continue;
    Task t;
    t.unit = u;
    t.position = k;
    t.renders = true;
    s->task_of_unit_[static_cast<std::size_t>(u)] = static_cast<int>(s->tasks_.size());
    s->tasks_.push_back(std::move(t));
  }
  Task mix;
  mix.unit = 0;
  mix.position = n;
  s->task_of_unit_[0] = static_cast<int>(s->tasks_.size());
  s->tasks_.push_back(std::move(mix));

  // Inputs: a source adds into a destination only when it renders earlier
  // in the row (the mix takes every source); sources in render order, a
  // source's routes in route order.
  for (Task& t : s->tasks_) {
    for (int k = 0; k + 1 < n && k < t.position; ++k) {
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
        s->tasks_[static_cast<std::size_t>(from)].successors.push_back(
            s->task_of_unit_[static_cast<std::size_t>(t.unit)]);
        ++t.static_predecessors;
      }
    }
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
  }
  s->scratch_.assign(scratch_frames, StereoFrame{0.0f, 0.0f});
  std::size_t at = 0;
  std::size_t most_parts = 0;
  for (Task& t : s->tasks_) {
    if (t.parts == 0) continue;
    t.scratch = s->scratch_.data() + at;
    at += static_cast<std::size_t>(t.parts) * static_cast<std::size_t>(s->longest_row_);
    most_parts = std::max(most_parts, static_cast<std::size_t>(t.parts));
  }
  s->most_parts_ = most_parts;
  s->part_sent_.assign(s->tasks_.size() * most_parts, 0);
  s->next_drawer_.assign(s->tasks_.size(), -1);
  s->draws_.assign(s->tasks_.size(), 0);
  s->roots_.assign(s->tasks_.size(), 0);
  s->waiting_ = std::make_unique<std::atomic<int>[]>(s->tasks_.size());
  s->sent_.assign(static_cast<std::size_t>(n), 0);
  s->pool_ = std::make_unique<Pool>(std::max(threads, 1));
  return s;
}

void RowScheduler::RenderRow(SongEngine& engine, StereoFrame* out, int frames) {
  engine_ = &engine;
  frames_ = frames;
  const std::size_t count = static_cast<std::size_t>(frames_);
  // Buffers outside the graph are cleared as the one-thread row clears them.
  for (int u = 0; u < engine.unit_count; ++u) {
    if (task_of_unit_[static_cast<std::size_t>(u)] < 0) std::fill_n(engine.Buffer(u), count, StereoFrame{0.0f, 0.0f});
  }
  std::fill(engine.has_input.begin(), engine.has_input.end(), 0);
  std::fill(sent_.begin(), sent_.end(), 0);

  // The units that may draw this row, chained in render order.
  int last_drawer = -1;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    const Task& t = tasks_[i];
    waiting_[i].store(t.static_predecessors, std::memory_order_relaxed);
    next_drawer_[i] = -1;
    draws_[i] = t.renders && engine.units[static_cast<std::size_t>(t.unit)]->DrawsShared() ? 1 : 0;
    if (draws_[i] == 0) continue;
    if (last_drawer >= 0) {
      next_drawer_[static_cast<std::size_t>(last_drawer)] = static_cast<int>(i);
      waiting_[i].fetch_add(1, std::memory_order_relaxed);
    }
    last_drawer = static_cast<int>(i);
  }

  // The tasks that wait for nothing, found before any runs: a running task
  // brings its successors' counts to 0 and starts them itself.
  std::size_t root_count = 0;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    if (waiting_[i].load(std::memory_order_relaxed) == 0) roots_[root_count++] = static_cast<int>(i);
  }
  pool_->arena.execute([&] {
    for (std::size_t r = 0; r < root_count; ++r) {
      const int task = roots_[r];
      pool_->group.run([this, task] { Run(task); });
    }
    pool_->group.wait();
  });

  // What the units sent, in render order, as the one-thread row reports it.
  if (engine.observer != nullptr) {
    for (const Task& t : tasks_) {
      if (t.renders && sent_[static_cast<std::size_t>(t.unit)] != 0) {
        engine.observer->UnitRendered(t.unit, engine.Buffer(t.unit), frames_);
      }
    }
  }
  std::copy_n(engine.Buffer(0), count, out);
}

void RowScheduler::Run(int task) {
  SongEngine& engine = *engine_;
  const Task& t = tasks_[static_cast<std::size_t>(task)];
  const std::size_t count = static_cast<std::size_t>(frames_);
  StereoFrame* dst = engine.Buffer(t.unit);
  std::fill_n(dst, count, StereoFrame{0.0f, 0.0f});
  bool any_input = false;
  for (const Input& in : t.inputs) {
    if (sent_[static_cast<std::size_t>(in.source)] == 0) continue;
    const StereoFrame* source = engine.Buffer(in.source);
    const double gain = in.gain;
    for (std::size_t x = 0; x < count; ++x) {
      dst[x].left = static_cast<float>(static_cast<double>(source[x].left) * gain + dst[x].left);
      dst[x].right = static_cast<float>(static_cast<double>(source[x].right) * gain + dst[x].right);
    }
    any_input = true;
  }
  if (any_input) engine.has_input[static_cast<std::size_t>(t.unit)] = 1;

  if (t.renders) {
    Unit* unit = engine.units[static_cast<std::size_t>(t.unit)].get();
    const UnitKind kind = UnitType(engine.unit_types[static_cast<std::size_t>(t.unit)]).kind;
    const auto row = static_cast<std::uint32_t>(engine.row_position);
    const bool active = kind == UnitKind::kInstrument &&
                        engine.first_active_rows[static_cast<std::size_t>(t.unit)] <= row &&
                        row <= engine.last_active_rows[static_cast<std::size_t>(t.unit)];
    const bool due = active || kind == UnitKind::kAlwaysOn || any_input;
    bool sent = false;
    if (due && t.parts > 0 && draws_[static_cast<std::size_t>(task)] == 0) {
      // Parts at once, each into its own cleared scratch, added in order.
      const std::size_t stride = static_cast<std::size_t>(longest_row_);
      std::uint8_t* part_sent = part_sent_.data() + static_cast<std::size_t>(task) * most_parts_;
      tbb::parallel_for(0, t.parts, [&](int p) {
        StereoFrame* scratch = t.scratch + static_cast<std::size_t>(p) * stride;
        std::fill_n(scratch, count, StereoFrame{0.0f, 0.0f});
        part_sent[p] = unit->RenderPart(p, scratch, frames_) ? 1 : 0;
      });
      std::fill_n(dst, count, StereoFrame{0.0f, 0.0f});
      for (int p = 0; p < t.parts; ++p) {
        if (part_sent[p] == 0) continue;
        const StereoFrame* scratch = t.scratch + static_cast<std::size_t>(p) * stride;
        for (std::size_t x = 0; x < count; ++x) {
          dst[x].left = static_cast<float>(static_cast<double>(scratch[x].left) * 1.0f + dst[x].left);
          dst[x].right = static_cast<float>(static_cast<double>(scratch[x].right) * 1.0f + dst[x].right);
        }
      }
      sent = unit->PartsResult();
    } else if (due) {
      sent = unit->Render(dst, frames_);
    }
    sent_[static_cast<std::size_t>(t.unit)] = sent ? 1 : 0;
  }
  Finish(task);
}

void RowScheduler::Finish(int task) {
  const Task& t = tasks_[static_cast<std::size_t>(task)];
  auto release = [this](int next) {
    if (waiting_[static_cast<std::size_t>(next)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      pool_->group.run([this, next] { Run(next); });
    }
  };
  for (int next : t.successors) release(next);
  const int drawer = next_drawer_[static_cast<std::size_t>(task)];
  if (drawer >= 0) release(drawer);
}

}  // namespace qel
