// The window a part render writes, cut out of the runs of frames (rows, or
// the rate converter's output) that pass through a writer one after another.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qel {

// Frames [from, to) of a run, 0 <= from <= to <= the run's length.
struct RunPart {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The part of a run of `frames` frames, which starts `done` frames into the
// render, that lies inside [first_frame, end_frame) (end_frame -1: to the
// render's end).
inline RunPart PartInWindow(std::int64_t first_frame, std::int64_t end_frame, std::int64_t done, std::int64_t frames) {
  frames = std::max<std::int64_t>(frames, 0);
  const std::int64_t from = std::clamp<std::int64_t>(first_frame - done, 0, frames);
  const std::int64_t to = end_frame < 0 ? frames : std::clamp<std::int64_t>(end_frame - done, from, frames);
  return {from, to};
}

}  // namespace qel
