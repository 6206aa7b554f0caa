// The web build's stand-in for a parallel loop: the indices in order, on the
// calling thread.
#pragma once

namespace tbb {

template <class Index, class F>
void parallel_for(Index first, Index last, const F& f) {
  for (Index i = first; i < last; ++i) f(i);
}

}  // namespace tbb
