// Wave folder: amplifies each sample and folds what rises beyond ±level back
// towards zero.
#pragma once

#include <cstdint>

#include "engine/unit.h"

namespace qel {

class Folder : public Unit {
 public:
  enum Column : int {
    kDrive = 0,       // gain = byte / 2.55 + 1: 1.0 at 0, 100.61 at 254
    kFoldLevel = 1,   // L = byte / 255
    kFoldAmount = 2,  // f = byte / 255, applied twice to the folded part
    kColumnCount = 3,
  };

  Folder(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames, float scale) override;

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t drive_ = 0;
  std::uint8_t fold_level_ = 0;
  std::uint8_t fold_amount_ = 0;
};

}  // namespace qel
