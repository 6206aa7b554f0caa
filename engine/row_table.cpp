// Transposes a block's column-major cells into the row-major table a unit reads.
#include "engine/row_table.h"

namespace qel {

// Copies the cells once into a zero-filled table, which Next then walks through Row's bounds
// check; `columns` must not exceed `width`.
RowTable::RowTable(const std::uint8_t* cells, int rows, int columns, int width)
    : row_count_(rows), width_(width), bytes_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width), 0) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      // With 4 rows, cell 6 (column 1, row 2) lands at byte 2 × width + 1.
      bytes_[static_cast<std::size_t>(i) * width + j] = cells[static_cast<std::size_t>(j) * rows + i];
    }
  }
}

const std::uint8_t* RowTable::Next() {
  const std::uint8_t* row = Row(row_cursor_);
  // Stops at row_count_, so further calls keep returning nullptr.
  if (row != nullptr) ++row_cursor_;
  return row;
}

const std::uint8_t* RowTable::Row(int index) const {
  if (index < 0 || index >= row_count_) return nullptr;
  return bytes_.data() + static_cast<std::size_t>(index) * width_;
}

}  // namespace qel
