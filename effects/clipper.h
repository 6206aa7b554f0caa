// Hard clipper: amplifies each sample and clips it at ±level.
#pragma once

#include <cstdint>

#include "engine/columns/clipper_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Clipper : public Unit {
 public:
  Clipper(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t drive_ = 0;
  std::uint8_t level_ = 0;
};

}  // namespace qel
