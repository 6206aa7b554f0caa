// Stereo feedback delay: two independent circular lines, one per channel,
// each with its own length, dry, wet and feedback.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/unit.h"

namespace qel {

class Delay : public Unit {
 public:
  enum Column : int {
    kLeftDry = 0,        // byte / 255
    kRightDry = 1,       // byte / 255
    kLeftWet = 2,        // byte / 255 on the line's output
    kRightWet = 3,       // byte / 255
    kLeftLength = 4,     // byte × 340 frames
    kRightLength = 5,    // byte × 340 frames
    kUnused6 = 6,        // stored with the row, ignored
    kUnused7 = 7,        // stored with the row, ignored
    kLeftFeedback = 8,   // byte / 255 of the output fed back into the line
    kRightFeedback = 9,  // byte / 255
    kColumnCount = 10,
  };

  // Frames per step of a length byte (about 7.71 ms).
  static constexpr int kLengthStep = 340;
  // Floats per line: room for the longest line, 254 × 340 = 86,360 frames.
  static constexpr int kLineFrames = 88200;

  Delay(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames, float scale) override;

 private:
  RowTable rows_;
  // Column bytes, in column order; a parameter no row has set yet reads as 0.
  std::array<std::uint8_t, kColumnCount> parameters_{};
  // Delay lines, zero-filled, and their read/write positions.
  std::vector<float> left_line_;
  std::vector<float> right_line_;
  int left_position_ = 0;
  int right_position_ = 0;
};

}  // namespace qel
