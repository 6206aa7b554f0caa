// Clearing unit buffers and adding one into another at a route's gain.
#pragma once

#include <cstddef>
#include <cstring>

#include "dsp/audio_frame.h"
#include "dsp/float_lanes.h"

namespace qel {

// `count` frames set to +0.0 (all bits zero).
inline void ClearFrames(StereoFrame* frames, std::size_t count) {
  std::memset(static_cast<void*>(frames), 0, count * sizeof(StereoFrame));
}

// dst = float(source × gain + dst), each channel of each frame on its own
// (so `source` may be `dst`), two frames at a time in four double lanes.
inline void AddInto(StereoFrame* dst, const StereoFrame* source, double gain, std::size_t count) {
  float* d = reinterpret_cast<float*>(dst);
  const float* s = reinterpret_cast<const float*>(source);
  const lanes::Doubles4 g = lanes::Splat(gain);
  std::size_t x = 0;
  for (; x + 2 <= count; x += 2) {
    const lanes::Doubles4 sum = lanes::Widen(lanes::Load(s + 2 * x)) * g + lanes::Widen(lanes::Load(d + 2 * x));
    lanes::Store(d + 2 * x, lanes::Narrow(sum));
  }
  for (; x < count; ++x) {
    dst[x].left = static_cast<float>(static_cast<double>(source[x].left) * gain + dst[x].left);
    dst[x].right = static_cast<float>(static_cast<double>(source[x].right) * gain + dst[x].right);
  }
}

// AddInto on a `dst` of +0.0 frames, which it only writes:
// dst = float(source × gain + 0.0).
inline void AddOntoZero(StereoFrame* dst, const StereoFrame* source, double gain, std::size_t count) {
  float* d = reinterpret_cast<float*>(dst);
  const float* s = reinterpret_cast<const float*>(source);
  const lanes::Doubles4 g = lanes::Splat(gain);
  const lanes::Doubles4 zero = lanes::Splat(0.0);
  std::size_t x = 0;
  for (; x + 2 <= count; x += 2)
    lanes::Store(d + 2 * x, lanes::Narrow(lanes::Widen(lanes::Load(s + 2 * x)) * g + zero));
  for (; x < count; ++x) {
    dst[x].left = static_cast<float>(static_cast<double>(source[x].left) * gain + 0.0);
    dst[x].right = static_cast<float>(static_cast<double>(source[x].right) * gain + 0.0);
  }
}

// The next source of a sum: added onto `dst` once it holds the sum's first
// source, else written as AddOntoZero writes it (a buffer not yet cleared).
inline void AddToSum(StereoFrame* dst, const StereoFrame* source, double gain, std::size_t count, bool started) {
  if (started) {
    AddInto(dst, source, gain, count);
  } else {
    AddOntoZero(dst, source, gain, count);
  }
}

}  // namespace qel
