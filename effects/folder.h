// Wave folder: amplifies each sample and folds what rises beyond ±level back
// towards zero.
#pragma once

#include <cstdint>

#include "engine/columns/folder_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Folder : public Unit {
 public:
  Folder(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t drive_ = 0;
  std::uint8_t fold_level_ = 0;
  std::uint8_t fold_amount_ = 0;
};

}  // namespace qel
