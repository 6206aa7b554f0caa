// Builds the column-major cell block a unit constructor reads from rows
// written the way a song lists them (row-major).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/unit.h"

namespace qel::test {

inline std::vector<std::uint8_t> ColumnMajor(const std::vector<std::vector<std::uint8_t>>& rows) {
  const std::size_t count = rows.size();
  const std::size_t width = count == 0 ? 0 : rows[0].size();
  std::vector<std::uint8_t> cells(count * width);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < width; ++j) cells[j * count + i] = rows[i][j];
  }
  return cells;
}

// Renders `frames` frames of `unit` into a buffer prefilled with a value no
// unit writes, so frames a unit forgets to clear show up.
inline std::vector<StereoFrame> RenderFrames(Unit& unit, int frames, bool* result = nullptr) {
  std::vector<StereoFrame> buffer(static_cast<std::size_t>(frames), StereoFrame{7.0f, 7.0f});
  const bool r = unit.Render(buffer.data(), frames);
  if (result != nullptr) *result = r;
  return buffer;
}

}  // namespace qel::test
