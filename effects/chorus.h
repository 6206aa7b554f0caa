// Modulated delay: records the left input into a two-second line, reads it
// back at a distance a sine sweeps, and mixes that one wet signal into both
// channels by one of five rules.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/wide_vectors.h"
#include "engine/columns/chorus_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Chorus : public Unit {
 public:
  enum Mode : int { kReplace = 0, kAdd = 1, kSubtract = 2, kReversedSubtract = 3, kMultiply = 4, kPass = 5 };

  // Frames in the ring.
  static constexpr int kLineFrames = 2 * kSampleRate;

  Chorus(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;
  void UseWideVectors(bool on) override { wide_vectors_ = on && WideVectorsAvailable(); }

 private:
  template <int kMixMode>
  void RenderFrames(StereoFrame* buffer, int frames, float step_radians);

  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t rate_ = 0;
  std::uint8_t depth_ = 0;
  std::uint8_t mode_ = 0;
  // Mono ring of left inputs, zero-filled; index of this frame's write.
  std::vector<float> line_;
  int write_position_ = 0;
  // Frames processed since construction; the oscillator's phase is this
  // count, read as a 32-bit signed value, times the step. It never resets;
  // kept unsigned so that it wraps (after 2^31 frames, about 13.5 hours,
  // the signed reading turns negative) instead of overflowing.
  std::uint32_t frame_counter_ = 0;
  // The sines run in 256-bit vectors where the processor has them.
  bool wide_vectors_ = WideVectorsAvailable();
};

}  // namespace qel
