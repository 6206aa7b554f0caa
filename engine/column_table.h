// The shape of a unit type's column table: one entry per cell of a row, with
// the cell's index, its name in song sources and --info, its role, what its
// byte means and a default for song authors. Each unit type's table and the
// named scalings its cells go through live together in engine/columns/; the
// unit's Tick stores by the table's indices, and the module check, the song
// compiler and decompiler and --info read the table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qel {

enum class ColumnRole : std::uint8_t {
  kParameter,  // a setting the unit keeps; 255 leaves it as it is
  kNote,       // a NoteByte: 0 no event, 255 note off
  kVolume,     // a level the unit takes with each note
  kTrigger,    // starts a sound at a level; 0 starts nothing
};

struct ColumnInfo {
  int index;              // cell within the row (within one voice's group for note columns)
  std::string_view name;  // identifier of song sources and --info
  ColumnRole role;
  std::string_view meaning;    // the scaling with its range and unit, as written beside its function
  std::uint8_t default_value;  // a neutral setting that makes the unit sound plainly
};

// True when entry i of `columns` is column i and the table has `count`
// entries: the unit's index constants and its table agree.
constexpr bool IsColumnTable(std::span<const ColumnInfo> columns, int count) {
  if (static_cast<int>(columns.size()) != count) return false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].index != static_cast<int>(i)) return false;
  }
  return true;
}

inline constexpr std::string_view kByteOver255Meaning = "byte / 255";
// The byte as a fraction, 0..1: levels, mixes, thresholds and resonances.
inline float ByteOver255(std::uint8_t byte) { return static_cast<float>(byte / 255.0); }

// The one note column of the pitched instruments (per voice for the voiced
// ones).
inline constexpr ColumnInfo kNoteColumn[] = {{0, "note", ColumnRole::kNote, "NoteByte", 0}};

}  // namespace qel
