// The unit interface every instrument and effect implements, and the values
// shared by the whole engine: the buffer size and the cell values with a
// meaning of their own.
#pragma once

#include <cstdint>

#include "dsp/audio_frame.h"

namespace qel {

// Frames in one unit buffer: two seconds, the longest row a module can ask
// for (tempo × lines per beat ≥ 30).
inline constexpr int kUnitBufferFrames = 2 * kSampleRate;

// 60 s of frames; a row lasts kFramesPerMinute / (tempo × lines per beat).
inline constexpr int kFramesPerMinute = 60 * kSampleRate;

// The cell value that leaves a parameter as it is.
inline constexpr std::uint8_t kNoChange = 255;

// The NoteByte that releases a note.
inline constexpr std::uint8_t kNoteOff = 255;

// An instrument or effect. Tick applies the unit's next row of cells; Render
// fills or processes `frames` frames of the unit's own buffer and returns true
// when the result is to be routed on. Samples are in full scale 1.0.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual void Tick() = 0;
  virtual bool Render(StereoFrame* buffer, int frames) = 0;
};

}  // namespace qel
