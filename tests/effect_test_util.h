// Helpers for the effect tests: units built straight from row-major rows,
// and buffers to run them on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/unit.h"

namespace qel::test {

using Rows = std::vector<std::vector<std::uint8_t>>;

// The column-major cells a block holds for `rows` (all of one width).
inline std::vector<std::uint8_t> ColumnMajor(const Rows& rows) {
  const std::size_t count = rows.size();
  const std::size_t width = count == 0 ? 0 : rows[0].size();
  std::vector<std::uint8_t> cells(count * width + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < width; ++j) cells[j * count + i] = rows[i][j];
  }
  return cells;
}

// A unit of class T over `rows`, ticked once (its first row applied).
template <class T>
std::unique_ptr<T> MakeTicked(const Rows& rows) {
  const std::vector<std::uint8_t> cells = ColumnMajor(rows);
  auto unit = std::make_unique<T>(static_cast<int>(rows.size()), cells.data());
  unit->Tick();
  return unit;
}

inline std::vector<StereoFrame> Frames(int count, float left, float right) {
  return std::vector<StereoFrame>(static_cast<std::size_t>(count), StereoFrame{left, right});
}

// Renders `buffer` in place through `unit`.
inline bool RenderAll(Unit& unit, std::vector<StereoFrame>& buffer) {
  return unit.Render(buffer.data(), static_cast<int>(buffer.size()));
}

}  // namespace qel::test
