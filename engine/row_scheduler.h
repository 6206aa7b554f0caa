// Renders rows of the unit graph on several threads, with exactly the bytes
// of the one-thread row.
//
// Each unit's render in each row is a task. It waits for the units routed
// into it that render before it in the same row, then sums their output
// into its own buffer in render order (a destination adds its inputs
// itself, in the order the one-thread row adds them, never by racing adds)
// and renders. A unit's rows run one after another; units that draw from
// the same shared generator (the random source, the noise cursor) take turns
// in row and render order. On enough threads a unit with parts (voices)
// renders them as tasks of their own into scratch buffers and adds them in
// part order; parts in groups that tick apart (a unison synth's note
// columns) run as chains of their own, row after row, and the unit's task
// only adds a row's parts once every group has rendered it.
//
// Rows can be rendered one at a time, in the engine's own buffers, or as a
// pipeline in the scheduler's ring of row buffers: rows are opened one after
// another while earlier ones still render, a unit goes on to its next row as
// soon as its inputs for it are ready, while units after it are still on the
// row before, and the caller takes the mixes out in order. No row waits for
// a batch of others to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "engine/unit.h"

namespace qel {

struct SongEngine;

// One row to render: its length, position and whether it applies cells.
struct ScheduledRow {
  int frames = 0;              // 0 .. longest_row()
  std::uint32_t position = 0;  // what the units' active rows are tested against
  bool ticks = false;          // each unit applies its next row of cells first
};

class RowScheduler {
 public:
  // Null when the graph cannot be scheduled this way (a unit renders twice
  // in a row, a unit routes into itself, or unit 0 is a unit that renders):
  // such modules keep the one-thread row. `longest_row` bounds the frames of
  // a row; `ring_rows` (at least 1) the rows the pipeline holds at once.
  static std::unique_ptr<RowScheduler> Create(const SongEngine& engine, int threads, int longest_row, int ring_rows);
  // Waits for the rows still open.
  ~RowScheduler();

  // One row in the engine's own buffers, the units' cells already applied:
  // exactly the one-thread RenderRow's effects on `engine`, observer calls
  // included, and unit 0's buffer copied into `out`. No row may be open.
  void RenderRow(SongEngine& engine, StereoFrame* out, int frames);

  // The pipeline, in the scheduler's own buffers (the engine's are left
  // alone and no observer is called). OpenRow starts the row after the last
  // one opened (open_rows() < most_open_rows()); it renders while the caller
  // goes on. OldestMix waits for the oldest open row and returns its mix,
  // valid until CloseOldest frees its buffers. A failure inside a row's tasks
  // (the thread library out of memory) is thrown by OldestMix, and by every
  // OldestMix after it. WaitOpenRows waits until no job runs, the rows left
  // open.
  void OpenRow(SongEngine& engine, const ScheduledRow& row);
  const StereoFrame* OldestMix();
  void CloseOldest();
  void WaitOpenRows();
  int open_rows() const { return open_rows_; }
  int most_open_rows() const { return ring_rows_ - 1; }

  int longest_row() const { return longest_row_; }

 private:
  struct Input {
    int source;
    double gain;
  };
  struct Task {
    int unit = 0;
    bool renders = false;         // Render is called on the unit when it is due
    std::vector<Input> inputs;    // in the order the one-thread row adds them
    std::vector<int> successors;  // tasks of the same row that read this unit's buffer
    int predecessors = 0;         // tasks of the same row whose buffers this one reads
    // Turns at a shared generator: the tasks that draw next from one this
    // task draws from, in this row and (past the last in render order) in
    // the next, and how many tasks' turns come before this one's.
    std::vector<int> next_drawers;
    std::vector<int> next_row_drawers;
    int drawers_before = 0;
    int previous_row_drawers_before = 0;
    int parts = 0;                   // 0: Render does the whole unit
    StereoFrame* scratch = nullptr;  // parts × longest_row frames, for each slot when in groups
    // Parts in groups, each group a task of its own that ticks and renders
    // its parts; the unit's task then only adds them. A group's task names
    // the unit's task as its owner.
    int groups = 0;
    int owner = -1;
    int group = 0;
  };

  RowScheduler() = default;
  // Building the schedule, step by step.
  static bool Schedulable(const SongEngine& engine);
  std::vector<int> AddTasks(const SongEngine& engine);  // the render order position of each task
  void LinkInputs(const SongEngine& engine, const std::vector<int>& position_of_task);
  void TakeTurns(const SongEngine& engine);
  void AssignScratch(const SongEngine& engine);
  bool TakesGroups(const SongEngine& engine, const Task& t, std::size_t scratch_frames) const;
  void AddGroupTasks();
  int RingRowsThatFit(int ring_rows) const;
  void SizeRing();

  // Unit `unit`'s buffer in ring slot b.
  std::size_t SlotOffset(int unit, int b) const;
  StereoFrame* Slot(int unit, int b);
  // The counts of slot b's jobs: what each waits for, and one more for the
  // row's opening.
  void CountJobs(int b, bool after_previous_row);
  void OpenSlot(int b);  // the opening: every job's last count
  // One job (slot b, task i), step by step.
  void Run(int job);  // RunJob, its failure kept for OldestMix
  void RunJob(int job);
  bool GatherInputs(const Task& t, int b, std::size_t count, StereoFrame* dst);
  bool RendersInRow(const Task& t, const ScheduledRow& row, bool any_input) const;
  bool RenderTask(const Task& t, std::size_t i, int b, Unit& unit, int frames, StereoFrame* dst);
  void RunGroup(const Task& g, std::size_t i, int b);
  std::uint8_t RenderPartAlone(Unit& unit, int p, StereoFrame* scratch, int frames) const;
  // A unit's parts' buffers and flags in slot b.
  StereoFrame* PartScratch(const Task& t, int b) const;
  std::uint8_t* PartSent(std::size_t i, int b);
  void ReleaseAfter(const Task& t, std::size_t i, int b);
  void Release(int job);

  // Built once.
  int unit_count_ = 0;
  int longest_row_ = 0;
  int ring_rows_ = 1;
  std::vector<Task> tasks_;        // in render order, then the mix
  std::vector<int> task_of_unit_;  // -1: no task
  std::vector<StereoFrame> scratch_;
  std::vector<StereoFrame> slots_;  // ring_rows × unit_count buffers of longest_row frames
  std::size_t most_parts_ = 0;
  std::vector<std::uint8_t> part_sent_;          // per job, most_parts_ flags: the part added something
  std::unique_ptr<std::atomic<int>[]> waiting_;  // per job (slot b, task i: b × tasks + i)
  std::vector<std::uint8_t> sent_;               // per slot and unit: rendered and routed on
  std::vector<std::uint8_t> has_input_;          // per slot and unit
  std::vector<ScheduledRow> rows_;               // per slot
  // The worker threads, and a task group per slot.
  struct Pool;
  std::unique_ptr<Pool> pool_;
  // The rows being rendered.
  SongEngine* engine_ = nullptr;
  bool own_buffers_ = false;  // the pipeline's slots, not the engine's buffers
  bool pipelined_ = false;    // a job releases its task in the next slot
  int oldest_slot_ = 0;
  int open_rows_ = 0;
  bool next_counted_ = false;  // the slot after the last open row has its counts
  std::atomic<bool> failing_{false};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;  // the first failure inside a job
};

}  // namespace qel
