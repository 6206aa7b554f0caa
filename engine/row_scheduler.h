// Renders one row of the unit graph on several threads, with exactly the
// bytes of the one-thread row.
//
// Each unit becomes a task that waits for the units routed into it that
// render before it, then sums their output into its own buffer in render
// order (a destination adds its inputs itself, in the order the one-thread
// row adds them, never by racing adds) and renders. Units that draw from the
// shared random source render one after another in render order. A unit with
// parts (voices) renders them as tasks of their own into scratch buffers and
// adds them in part order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/unit.h"

namespace qel {

struct SongEngine;

class RowScheduler {
 public:
  // Null when the graph cannot be scheduled this way (a unit renders twice
  // in a row, a unit routes into itself, or unit 0 is a unit that renders):
  // such modules keep the one-thread row. `longest_row` bounds `frames`.
  static std::unique_ptr<RowScheduler> Create(const SongEngine& engine, int threads, int longest_row);
  ~RowScheduler();

  // The one-thread RenderRow's effects on `engine`, and unit 0's buffer
  // copied into `out`; `frames` is 0 .. longest_row().
  void RenderRow(SongEngine& engine, StereoFrame* out, int frames);
  int longest_row() const { return longest_row_; }

 private:
  struct Input {
    int source;
    double gain;
  };
  struct Task {
    int unit = 0;
    int position = 0;             // in the render order; the mix: past the end
    bool renders = false;         // a unit that Render is called on, when it is due
    std::vector<Input> inputs;    // in the order the one-thread row adds them
    std::vector<int> successors;  // tasks that read this unit's buffer
    int static_predecessors = 0;
    int parts = 0;
    StereoFrame* scratch = nullptr;  // parts × longest_row frames
  };

  RowScheduler() = default;
  void Run(int task);
  void Finish(int task);

  std::vector<Task> tasks_;
  std::vector<int> task_of_unit_;    // -1: no task
  std::vector<int> next_drawer_;     // per task, this row: the next task that draws, or -1
  std::vector<std::uint8_t> draws_;  // per task, this row: may draw from the shared sources
  std::unique_ptr<std::atomic<int>[]> waiting_;  // per task, this row: predecessors not yet done
  std::vector<int> roots_;                       // this row: the tasks that start it
  std::vector<std::uint8_t> sent_;       // per unit, this row: rendered and routed on
  std::vector<std::uint8_t> part_sent_;  // per task, most_parts_ flags: the part added something
  std::size_t most_parts_ = 0;
  std::vector<StereoFrame> scratch_;
  int longest_row_ = 0;
  // The worker threads and the row's task group.
  struct Pool;
  std::unique_ptr<Pool> pool_;
  // The row being rendered.
  SongEngine* engine_ = nullptr;
  int frames_ = 0;
};

}  // namespace qel
