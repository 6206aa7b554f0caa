// Static compressor: divides the part of each sample's magnitude above a
// threshold by a ratio, then applies a make-up gain.
#pragma once

#include <cstdint>

#include "engine/columns/compressor_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Compressor : public Unit {
 public:
  Compressor(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t threshold_ = 0;
  std::uint8_t ratio_ = 0;
  std::uint8_t gain_ = 0;
};

}  // namespace qel
