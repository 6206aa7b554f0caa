// The row-major table each unit keeps of its block's cells.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// Row-major copy of a block's column-major cells. Byte j of row i is the
// block's cell j × rows + i; bytes from `columns` up to `width` stay 0 and are
// never read by the units.
class RowTable {
 public:
  RowTable(const std::uint8_t* cells, int rows, int columns, int width);

  // The next row to apply, or nullptr once every row has been applied. The
  // cursor advances by one row per call.
  const std::uint8_t* Next();
  // Row `index` without moving the cursor, or nullptr past the last.
  const std::uint8_t* Row(int index) const;

  int row_count() const { return row_count_; }
  int row_cursor() const { return row_cursor_; }

 private:
  int row_cursor_ = 0;
  int row_count_ = 0;
  int width_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace qel
