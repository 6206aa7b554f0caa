// The window a part render writes, cut out of the runs of frames (rows, or
// the rate converter's output) that pass through a writer one after another.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qel {

// The part of a render a part render writes (--start/--end), the same for
// every sink: frames [first_frame, end_frame) of the whole render, which
// still runs from row 0 so that every tail and envelope is as in the whole
// song; end_frame -1 is the render's end.
struct FrameWindow {
  std::int64_t first_frame = 0;
  std::int64_t end_frame = -1;
};

// Frames [from, to) of a run, 0 <= from <= to <= the run's length.
struct RunPart {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The part of a run of `frames` frames, which starts `done` frames into the
// render, that lies inside `window`.
inline RunPart PartInWindow(const FrameWindow& window, std::int64_t done, std::int64_t frames) {
  frames = std::max<std::int64_t>(frames, 0);
  const std::int64_t from = std::clamp<std::int64_t>(window.first_frame - done, 0, frames);
  const std::int64_t to =
      window.end_frame < 0 ? frames : std::clamp<std::int64_t>(window.end_frame - done, from, frames);
  return {from, to};
}

}  // namespace qel
