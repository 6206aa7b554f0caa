// The web build's stand-in for the thread arena: it runs on the calling
// thread. The row scheduler's order of tasks never changes the bytes, so a
// render that asks for several threads still gives the one-thread result.
#pragma once

namespace tbb {

class task_arena {
 public:
  explicit task_arena(int /*threads*/) {}
  template <class F>
  void execute(F&& f) {
    f();
  }
  bool is_active() const { return true; }
};

}  // namespace tbb
