// Stereo feedback delay: two independent circular lines, one per channel,
// each with its own length, dry, wet and feedback.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/columns/delay_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Delay : public Unit {
 public:
  // Frames per step of a length byte (about 7.71 ms).
  static constexpr int kLengthStep = kDelayLengthStep;
  // Floats per line: room for the longest line, 254 × 340 = 86,360 frames.
  static constexpr int kLineFrames = 2 * kSampleRate;

  Delay(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

 private:
  RowTable rows_;
  // Column bytes, in column order; a parameter no row has set yet reads as 0.
  std::array<std::uint8_t, kDelayColumnCount> parameters_{};
  // Delay lines, zero-filled, and their read/write positions.
  std::vector<float> left_line_;
  std::vector<float> right_line_;
  int left_position_ = 0;
  int right_position_ = 0;
};

}  // namespace qel
