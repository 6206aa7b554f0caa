// Static compressor: divides the part of each sample's magnitude above a
// threshold by a ratio, then applies a make-up gain.
#pragma once

#include <cstdint>

#include "engine/unit.h"

namespace qel {

class Compressor : public Unit {
 public:
  enum Column : int {
    kThreshold = 0,  // byte / 255
    kRatio = 1,      // the byte itself, divisor of the magnitude above the threshold
    kGain = 2,       // byte / 255 × 20: 0 to 19.92
    kColumnCount = 3,
  };

  Compressor(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames, float scale) override;

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t threshold_ = 0;
  std::uint8_t ratio_ = 0;
  std::uint8_t gain_ = 0;
};

}  // namespace qel
