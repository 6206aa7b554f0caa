// The shape of a unit type's column table: one entry per cell of a row, with
// the cell's index, its name in song sources and --info, its role, what its
// byte means, the bytes it takes with what they span, and a default for song
// authors. Each unit type's table and the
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

// How a column's range is shown.
enum class RangeKind : std::uint8_t {
  kScaled,       // bytes low..high through `scale`, in `unit`
  kEnumeration,  // the values low..high, named by `names`
  kByte,         // the byte itself, a count or a divisor, in `unit`
  kNote,         // a NoteByte
  kIgnored,      // stored with the row, read by nothing
};

// The bytes a column takes and what they span: the reference prints the
// smallest and largest of `scale` over low..high, so the figures come from
// the scaling the unit itself calls.
struct ColumnRange {
  RangeKind kind;
  std::uint8_t low;
  std::uint8_t high;
  double (*scale)(std::uint8_t);  // kScaled only
  std::string_view unit;          // "Hz", "frames", "s"; may be empty
  std::string_view other;         // what the bytes outside low..high do, or a remark; may be empty
  // kEnumeration: the name of each value low..high in song sources ("saw"),
  // from which the reference lists them.
  std::span<const std::string_view> names;
};

// The unit's own scaling `F`, widened to double for the reference.
template <auto F>
double Widened(std::uint8_t byte) {
  return static_cast<double>(F(byte));
}

// Parameter bytes are 0..254 (255 leaves the setting as it is).
inline constexpr std::uint8_t kLastSetting = 254;

constexpr ColumnRange Scaled(double (*scale)(std::uint8_t), std::string_view unit, std::uint8_t low = 0,
                             std::uint8_t high = kLastSetting, std::string_view other = {}) {
  return {RangeKind::kScaled, low, high, scale, unit, other, {}};
}
// The values low .. low + names.size() − 1, each with its name.
constexpr ColumnRange Enumeration(std::uint8_t low, std::span<const std::string_view> names,
                                  std::string_view other = {}) {
  return {RangeKind::kEnumeration, low, static_cast<std::uint8_t>(low + names.size() - 1), nullptr, {}, other, names};
}
constexpr ColumnRange PlainByte(std::string_view unit, std::uint8_t low = 0, std::uint8_t high = kLastSetting,
                                std::string_view other = {}) {
  return {RangeKind::kByte, low, high, nullptr, unit, other, {}};
}
inline constexpr ColumnRange kNoteRange{RangeKind::kNote, 1, 254, nullptr, {}, {}, {}};
inline constexpr ColumnRange kIgnoredRange{RangeKind::kIgnored, 0, 255, nullptr, {}, {}, {}};

struct ColumnInfo {
  int index;              // cell within the row (within one voice's group for note columns)
  std::string_view name;  // identifier of song sources and --info
  ColumnRole role;
  // The scaling with its range and unit, as written beside its function; an
  // enumeration's says what it chooses, the reference adds the names.
  std::string_view meaning;
  std::uint8_t default_value;  // a neutral setting that makes the unit sound plainly
  ColumnRange range;
  // What the column does, in a musician's words ("where the filter cuts"),
  // for the reference; the figures come from `range`.
  std::string_view in_words = {};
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
inline constexpr ColumnRange kByteOver255Range = Scaled(Widened<ByteOver255>, "");
// The same for a level, an amplitude: written in dB in song sources.
inline constexpr ColumnRange kByteOver255LevelRange = Scaled(Widened<ByteOver255>, "level");

// The one note column of the pitched instruments (per voice for the voiced
// ones).
inline constexpr ColumnInfo kNoteColumn[] = {
    {0, "note", ColumnRole::kNote, "NoteByte", 0, kNoteRange, "the note to play, named by its pitch; OFF ends it"}};

}  // namespace qel
