// The web build's stand-in for the thread library's machine facts: the page
// renders on one thread.
#pragma once

namespace tbb {
namespace info {

inline int default_concurrency() { return 1; }

}  // namespace info
}  // namespace tbb
