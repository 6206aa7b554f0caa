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
  Pool(int threads, int slots)
      : arena(std::min(threads, tbb::info::default_concurrency())),
        groups(std::make_unique<tbb::task_group[]>(static_cast<std::size_t>(slots))) {}
  tbb::task_arena arena;
  std::unique_ptr<tbb::task_group[]> groups;  // a slot's jobs, waited for together
};

namespace {

// Scratch for the parts of all units together, and the ring's buffers; past
// them, units render their parts in one task and the ring holds fewer rows
// (the same bytes, less parallel).
constexpr std::size_t kMaxScratchFrames = std::size_t{8} << 20;  // 64 MiB
constexpr std::size_t kMaxSlotFrames = std::size_t{8} << 20;     // 64 MiB

// Below this many threads the units' own tasks keep every thread busy, and a
// unit renders its parts in its one task, where a unison synth's chord
// voices share their LFO and filter work: the built-in song renders faster
// so on 2, 3 and 4 threads, and with parts from 5 on.
constexpr int kFewestThreadsForParts = 5;

}  // namespace

RowScheduler::~RowScheduler() { WaitOpenRows(); }

bool RowScheduler::Schedulable(const SongEngine& engine) {
  const int n = engine.unit_count;
  if (n < 1 || engine.units[0] != nullptr) return false;
  for (const Route& route : engine.routes) {
    if (route.source == route.destination) return false;
  }
  // Positions 0 .. n − 2 render; the last entry never does.
  std::vector<bool> placed(static_cast<std::size_t>(n), false);
  for (int k = 0; k + 1 < n; ++k) {
    const auto u = static_cast<std::size_t>(engine.render_order[static_cast<std::size_t>(k)]);
    if (placed[u]) return false;
    placed[u] = true;
  }
  return true;
}

std::unique_ptr<RowScheduler> RowScheduler::Create(const SongEngine& engine, int threads, int longest_row,
                                                   int ring_rows) {
  if (!Schedulable(engine)) return nullptr;
  std::unique_ptr<RowScheduler> s(new RowScheduler());
  s->unit_count_ = engine.unit_count;
  s->longest_row_ = std::max(longest_row, 0);
  const std::vector<int> position_of_task = s->AddTasks(engine);
  s->LinkInputs(engine, position_of_task);
  s->TakeTurns(engine);
  s->ring_rows_ = s->RingRowsThatFit(ring_rows);
  if (threads >= kFewestThreadsForParts) s->AssignScratch(engine);
  s->AddGroupTasks();
  s->SizeRing();
  s->pool_ = std::make_unique<Pool>(std::max(threads, 1), s->ring_rows_);
  return s;
}

std::vector<int> RowScheduler::AddTasks(const SongEngine& engine) {
  const int n = engine.unit_count;
  task_of_unit_.assign(static_cast<std::size_t>(n), -1);
  std::vector<int> position_of_task;
  for (int k = 0; k + 1 < n; ++k) {
    const int u = engine.render_order[static_cast<std::size_t>(k)];
    if (engine.units[static_cast<std::size_t>(u)] == nullptr) continue;
    Task t;
    t.unit = u;
    t.renders = true;
    task_of_unit_[static_cast<std::size_t>(u)] = static_cast<int>(tasks_.size());
    tasks_.push_back(std::move(t));
    position_of_task.push_back(k);
  }
  Task mix;
  mix.unit = 0;
  task_of_unit_[0] = static_cast<int>(tasks_.size());
  tasks_.push_back(std::move(mix));
  position_of_task.push_back(n);
  return position_of_task;
}

// Inputs: a source adds into a destination only when it renders earlier in
// the row (the mix takes every source); sources in render order, a source's
// routes in route order.
void RowScheduler::LinkInputs(const SongEngine& engine, const std::vector<int>& position_of_task) {
  const int n = engine.unit_count;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    Task& t = tasks_[i];
    for (int k = 0; k + 1 < n && k < position_of_task[i]; ++k) {
      const int source = engine.render_order[static_cast<std::size_t>(k)];
      const int from = task_of_unit_[static_cast<std::size_t>(source)];
      if (from < 0) continue;
      bool linked = false;
      for (const Route& route : engine.routes) {
        if (route.source != source || route.destination != t.unit) continue;
        t.inputs.push_back({source, static_cast<float>(route.amount / 255.0)});
        linked = true;
      }
      if (linked) {
        tasks_[static_cast<std::size_t>(from)].successors.push_back(static_cast<int>(i));
        ++t.predecessors;
      }
    }
  }
}

// Turns at each shared generator, in render order; a unit alone at its
// generators needs none beyond its own rows' order.
void RowScheduler::TakeTurns(const SongEngine& engine) {
  for (unsigned generator : {kDrawsRandomSource, kDrawsNoiseCursor}) {
    std::vector<int> drawers;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      const Task& t = tasks_[i];
      if (t.renders && (engine.units[static_cast<std::size_t>(t.unit)]->SharedDraws() & generator) != 0) {
        drawers.push_back(static_cast<int>(i));
      }
    }
    if (drawers.size() < 2) continue;
    for (std::size_t d = 0; d + 1 < drawers.size(); ++d) {
      tasks_[static_cast<std::size_t>(drawers[d])].next_drawers.push_back(drawers[d + 1]);
      ++tasks_[static_cast<std::size_t>(drawers[d + 1])].drawers_before;
    }
    tasks_[static_cast<std::size_t>(drawers.back())].next_row_drawers.push_back(drawers.front());
    ++tasks_[static_cast<std::size_t>(drawers.front())].previous_row_drawers_before;
  }
}

// Parts in groups, each group's rows apart from the others', for a unit that
// nothing is routed into and that takes no turns at a shared generator (its
// rows depend on nothing but themselves); then each slot has scratch of its
// own.
bool RowScheduler::TakesGroups(const SongEngine& engine, const Task& t, std::size_t scratch_frames) const {
  const Unit& unit = *engine.units[static_cast<std::size_t>(t.unit)];
  const int parts = unit.PartCount();
  const int groups = unit.PartGroups();
  const std::size_t frames =
      static_cast<std::size_t>(ring_rows_) * static_cast<std::size_t>(parts) * static_cast<std::size_t>(longest_row_);
  return groups >= 1 && parts % groups == 0 && t.inputs.empty() && t.next_drawers.empty() &&
         t.next_row_drawers.empty() && t.drawers_before == 0 && t.previous_row_drawers_before == 0 &&
         scratch_frames + frames <= kMaxScratchFrames;
}

// Scratch for units with parts, while it fits.
void RowScheduler::AssignScratch(const SongEngine& engine) {
  std::size_t scratch_frames = 0;
  for (Task& t : tasks_) {
    if (!t.renders) continue;
    const Unit& unit = *engine.units[static_cast<std::size_t>(t.unit)];
    const int parts = unit.PartCount();
    if (parts < 2) continue;
    const std::size_t frames = static_cast<std::size_t>(parts) * static_cast<std::size_t>(longest_row_);
    if (TakesGroups(engine, t, scratch_frames)) {
      t.groups = unit.PartGroups();
      scratch_frames += frames * static_cast<std::size_t>(ring_rows_);
    } else if (scratch_frames + frames <= kMaxScratchFrames) {
      scratch_frames += frames;
    } else {
      continue;
    }
    t.parts = parts;
    most_parts_ = std::max(most_parts_, static_cast<std::size_t>(parts));
  }
  scratch_.assign(scratch_frames, StereoFrame{0.0f, 0.0f});
  std::size_t at = 0;
  for (Task& t : tasks_) {
    if (t.parts == 0) continue;
    t.scratch = scratch_.data() + at;
    at += static_cast<std::size_t>(t.parts) * static_cast<std::size_t>(longest_row_) *
          static_cast<std::size_t>(t.groups > 0 ? ring_rows_ : 1);
  }
}

// A task per part group, after the mix; the unit's task waits for its
// groups.
void RowScheduler::AddGroupTasks() {
  const std::size_t units = tasks_.size();
  for (std::size_t i = 0; i < units; ++i) {
    for (int g = 0; g < tasks_[i].groups; ++g) {
      Task group;
      group.unit = tasks_[i].unit;
      group.owner = static_cast<int>(i);
      group.group = g;
      group.successors.push_back(static_cast<int>(i));
      tasks_[i].predecessors += 1;
      tasks_.push_back(std::move(group));
    }
  }
}

// The ring's rows: as many as asked while every unit's buffer for each fits.
int RowScheduler::RingRowsThatFit(int ring_rows) const {
  const auto n = static_cast<std::size_t>(unit_count_);
  const std::size_t row_frames = n * static_cast<std::size_t>(std::max(longest_row_, 1));
  const auto fitting = static_cast<int>(std::max<std::size_t>(kMaxSlotFrames / row_frames, 1));
  return std::clamp(ring_rows, 1, fitting);
}

// The ring's buffers, and the counts and flags of each of its jobs.
void RowScheduler::SizeRing() {
  const auto n = static_cast<std::size_t>(unit_count_);
  const std::size_t row_frames = n * static_cast<std::size_t>(std::max(longest_row_, 1));
  if (ring_rows_ > 1) slots_.assign(static_cast<std::size_t>(ring_rows_) * row_frames, StereoFrame{});
  const std::size_t jobs = tasks_.size() * static_cast<std::size_t>(ring_rows_);
  waiting_ = std::make_unique<std::atomic<int>[]>(jobs);
  part_sent_.assign(jobs * most_parts_, 0);
  sent_.assign(static_cast<std::size_t>(ring_rows_) * n, 0);
  has_input_.assign(sent_.size(), 0);
  rows_.assign(static_cast<std::size_t>(ring_rows_), ScheduledRow{});
}

StereoFrame* RowScheduler::PartScratch(const Task& t, int b) const {
  const std::size_t per_slot = static_cast<std::size_t>(t.parts) * static_cast<std::size_t>(longest_row_);
  return t.scratch + (t.groups > 0 ? static_cast<std::size_t>(b) * per_slot : 0);
}

std::uint8_t* RowScheduler::PartSent(std::size_t i, int b) {
  return part_sent_.data() + (static_cast<std::size_t>(b) * tasks_.size() + i) * most_parts_;
}

std::size_t RowScheduler::SlotOffset(int unit, int b) const {
  const std::size_t row_frames = static_cast<std::size_t>(unit_count_) * static_cast<std::size_t>(longest_row_);
  return static_cast<std::size_t>(b) * row_frames +
         static_cast<std::size_t>(unit) * static_cast<std::size_t>(longest_row_);
}

StereoFrame* RowScheduler::Slot(int unit, int b) {
  return own_buffers_ ? slots_.data() + SlotOffset(unit, b) : engine_->Buffer(unit);
}

void RowScheduler::RenderRow(SongEngine& engine, StereoFrame* out, int frames) {
  engine_ = &engine;
  own_buffers_ = false;
  pipelined_ = false;
  // Rows pipelined before this one have all been closed; the next opened
  // starts afresh after it.
  oldest_slot_ = 0;
  next_counted_ = false;
  rows_[0] = ScheduledRow{frames, static_cast<std::uint32_t>(engine.row_position), false};
  CountJobs(0, false);
  pool_->arena.execute([&] {
    try {
      OpenSlot(0);
    } catch (...) {
      // A task the thread library could not start (no memory for it): the
      // ones started must end here, in the arena, where this thread runs
      // them. Left to the group's destructor they would be waited for where
      // no thread may ever run them.
      try {
        pool_->groups[0].wait();
      } catch (...) {
      }
      throw;
    }
    pool_->groups[0].wait();
  });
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

void RowScheduler::CountJobs(int b, bool after_previous_row) {
  const std::size_t task_count = tasks_.size();
  const std::size_t first = static_cast<std::size_t>(b) * task_count;
  for (std::size_t i = 0; i < task_count; ++i) {
    const Task& t = tasks_[i];
    int count = t.predecessors + t.drawers_before + 1;
    if (after_previous_row) count += t.previous_row_drawers_before + (t.renders || t.owner >= 0 ? 1 : 0);
    waiting_[first + i].store(count, std::memory_order_relaxed);
  }
}

void RowScheduler::OpenSlot(int b) {
  const auto n = static_cast<std::size_t>(unit_count_);
  std::fill_n(sent_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(b) * n), n, 0);
  std::fill_n(has_input_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(b) * n), n, 0);
  const auto task_count = static_cast<int>(tasks_.size());
  for (int i = 0; i < task_count; ++i) Release(b * task_count + i);
}

void RowScheduler::OpenRow(SongEngine& engine, const ScheduledRow& row) {
  if (open_rows_ == 0) {
    // No job is running: the last row closed was waited for.
    engine_ = &engine;
    own_buffers_ = true;
    pipelined_ = true;
  }
  const int b = (oldest_slot_ + open_rows_) % ring_rows_;
  if (!next_counted_) CountJobs(b, false);
  rows_[static_cast<std::size_t>(b)] = row;
  // Units that never render still apply their rows.
  if (row.ticks) {
    for (int u = 0; u < engine.unit_count; ++u) {
      if (task_of_unit_[static_cast<std::size_t>(u)] < 0 && engine.units[static_cast<std::size_t>(u)] != nullptr) {
        engine.units[static_cast<std::size_t>(u)]->Tick();
      }
    }
  }
  // The next slot is counted before any of this row's jobs can end and
  // release their tasks there.
  CountJobs((b + 1) % ring_rows_, true);
  next_counted_ = true;
  open_rows_ += 1;
  pool_->arena.execute([&] { OpenSlot(b); });
}

const StereoFrame* RowScheduler::OldestMix() {
  pool_->arena.execute([&] { pool_->groups[static_cast<std::size_t>(oldest_slot_)].wait(); });
  // A job that failed left later jobs waiting for it: their rows' groups end
  // with those jobs never run.
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  return slots_.data() + SlotOffset(0, oldest_slot_);
}

void RowScheduler::CloseOldest() {
  oldest_slot_ = (oldest_slot_ + 1) % ring_rows_;
  open_rows_ -= 1;
}

void RowScheduler::WaitOpenRows() {
  // An arena that failed to start (no memory for it) ran no job, and would
  // only fail again.
  if (open_rows_ == 0 || !pool_->arena.is_active()) return;
  pool_->arena.execute([&] {
    for (int k = 0; k < open_rows_; ++k) {
      try {
        pool_->groups[static_cast<std::size_t>((oldest_slot_ + k) % ring_rows_)].wait();
      } catch (...) {
        // Kept by the job that failed, for OldestMix to throw.
      }
    }
  });
}

void RowScheduler::Run(int job) {
  try {
    RunJob(job);
  } catch (...) {
    // The first failure is kept; the flag is raised once it is.
    if (!failing_.exchange(true, std::memory_order_acq_rel)) {
      failure_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
    throw;
  }
}

void RowScheduler::RunJob(int job) {
  const std::size_t task_count = tasks_.size();
  const auto b = static_cast<int>(static_cast<std::size_t>(job) / task_count);
  const std::size_t i = static_cast<std::size_t>(job) % task_count;
  const Task& t = tasks_[i];
  if (t.owner >= 0) {
    RunGroup(t, i, b);
    return;
  }
  const ScheduledRow& row = rows_[static_cast<std::size_t>(b)];
  const std::size_t row_units = static_cast<std::size_t>(b) * static_cast<std::size_t>(unit_count_);
  Unit* unit = t.renders ? engine_->units[static_cast<std::size_t>(t.unit)].get() : nullptr;
  // A unit in groups has had its cells applied by them.
  if (unit != nullptr && row.ticks && t.groups == 0) unit->Tick();

  StereoFrame* dst = Slot(t.unit, b);
  const bool any_input = GatherInputs(t, b, static_cast<std::size_t>(row.frames), dst);
  has_input_[row_units + static_cast<std::size_t>(t.unit)] = any_input ? 1 : 0;
  if (unit != nullptr) {
    const bool sent = RendersInRow(t, row, any_input) && RenderTask(t, i, b, *unit, row.frames, dst);
    sent_[row_units + static_cast<std::size_t>(t.unit)] = sent ? 1 : 0;
  }
  ReleaseAfter(t, i, b);
}

// The task's buffer cleared and every input that was sent in row b added in
// order; true when one was.
bool RowScheduler::GatherInputs(const Task& t, int b, std::size_t count, StereoFrame* dst) {
  const std::size_t row_units = static_cast<std::size_t>(b) * static_cast<std::size_t>(unit_count_);
  bool any_input = false;
  for (const Input& in : t.inputs) {
    if (sent_[row_units + static_cast<std::size_t>(in.source)] == 0) continue;
    // The first input is added onto 0 without clearing first.
    AddToSum(dst, Slot(in.source, b), in.gain, count, any_input);
    any_input = true;
  }
  if (!any_input) ClearFrames(dst, count);
  return any_input;
}

// As the one-thread row decides: an instrument inside its active rows, an
// always-on effect, or a unit something was routed into.
bool RowScheduler::RendersInRow(const Task& t, const ScheduledRow& row, bool any_input) const {
  const SongEngine& engine = *engine_;
  const UnitKind kind = UnitType(engine.unit_types[static_cast<std::size_t>(t.unit)]).kind;
  const bool active = kind == UnitKind::kInstrument &&
                      engine.first_active_rows[static_cast<std::size_t>(t.unit)] <= row.position &&
                      row.position <= engine.last_active_rows[static_cast<std::size_t>(t.unit)];
  return active || kind == UnitKind::kAlwaysOn || any_input;
}

// The unit's render into `dst`, whole or in its parts at once, each into its
// own cleared scratch and added in order (parts in groups have rendered
// already); true when it is routed on.
bool RowScheduler::RenderTask(const Task& t, std::size_t i, int b, Unit& unit, int frames, StereoFrame* dst) {
  if (t.parts == 0) return unit.Render(dst, frames);
  const auto count = static_cast<std::size_t>(frames);
  const std::size_t stride = static_cast<std::size_t>(longest_row_);
  StereoFrame* scratch = PartScratch(t, b);
  std::uint8_t* part_sent = PartSent(i, b);
  if (t.groups == 0) {
    tbb::parallel_for(0, t.parts, [&](int p) { part_sent[p] = RenderPartAlone(unit, p, scratch, frames); });
  }
  bool added = false;
  for (int p = 0; p < t.parts; ++p) {
    if (part_sent[p] == 0) continue;
    AddToSum(dst, scratch + static_cast<std::size_t>(p) * stride, 1.0f, count, added);
    added = true;
  }
  if (!added) ClearFrames(dst, count);
  return unit.PartsResult();
}

// Part p alone into its own cleared buffer among `scratch`'s; 1 when it
// added something.
std::uint8_t RowScheduler::RenderPartAlone(Unit& unit, int p, StereoFrame* scratch, int frames) const {
  StereoFrame* part = scratch + static_cast<std::size_t>(p) * static_cast<std::size_t>(longest_row_);
  ClearFrames(part, static_cast<std::size_t>(frames));
  return unit.RenderPart(p, part, frames) ? 1 : 0;
}

// A part group's row: its cells, then its parts when the unit renders in the
// row (it has no inputs, so that is known before the unit's task runs).
void RowScheduler::RunGroup(const Task& g, std::size_t i, int b) {
  const auto owner = static_cast<std::size_t>(g.owner);
  const Task& t = tasks_[owner];
  const ScheduledRow& row = rows_[static_cast<std::size_t>(b)];
  Unit& unit = *engine_->units[static_cast<std::size_t>(t.unit)];
  if (row.ticks) unit.TickGroup(g.group);
  const bool renders = RendersInRow(t, row, false);
  const int per_group = t.parts / t.groups;
  StereoFrame* scratch = PartScratch(t, b);
  std::uint8_t* part_sent = PartSent(owner, b);
  for (int p = g.group * per_group; p < (g.group + 1) * per_group; ++p) {
    part_sent[p] = renders ? RenderPartAlone(unit, p, scratch, row.frames) : 0;
  }
  ReleaseAfter(g, i, b);
}

// The jobs waiting on this one: its successors and the next drawers in row
// b, the first drawers and its own task in row b + 1.
void RowScheduler::ReleaseAfter(const Task& t, std::size_t i, int b) {
  const auto task_count = static_cast<int>(tasks_.size());
  for (int next : t.successors) Release(b * task_count + next);
  for (int next : t.next_drawers) Release(b * task_count + next);
  if (pipelined_) {
    const int next_slot = (b + 1) % ring_rows_;
    for (int next : t.next_row_drawers) Release(next_slot * task_count + next);
    if (t.renders || t.owner >= 0) Release(next_slot * task_count + static_cast<int>(i));
  }
}

void RowScheduler::Release(int job) {
  if (waiting_[static_cast<std::size_t>(job)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::size_t slot = static_cast<std::size_t>(job) / tasks_.size();
    pool_->groups[slot].run([this, job] { Run(job); });
  }
}

}  // namespace qel
