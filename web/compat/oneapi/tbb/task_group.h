// The web build's stand-in for a task group: each task runs at once, on the
// calling thread, so wait() finds nothing left to do. A task started by a
// task runs inside it, which the row scheduler allows: a task is started
// only once everything it waits on is done.
#pragma once

namespace tbb {

class task_group {
 public:
  template <class F>
  void run(F&& f) {
    f();
  }
  void wait() {}
};

}  // namespace tbb
