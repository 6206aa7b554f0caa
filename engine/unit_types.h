// What the module format and the engine know about each unit type byte: its
// class name, kind, column counts and the names of its columns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qel {

enum class UnitKind : std::uint8_t {
  kMasterTrack,  // type 0: no object, its block holds the master track
  kInstrument,   // renders inside its active rows, or when something reaches it
  kEffect,       // renders only when something was routed into it
  kAlwaysOn,     // an effect that renders in every row (Delay, Reverb)
  kNone,         // no class and no block (10..14, 21..255)
};

struct ColumnInfo {
  std::string_view name;     // identifier used by song sources and --info
  std::string_view meaning;  // the scaling, for people reading a module
};

struct UnitTypeInfo {
  std::string_view class_name;  // "UnisonSynth"; "MasterTrack" for 0, "" for none
  UnitKind kind;
  int parameter_columns;  // P
  int note_columns;       // Q: per voice for voiced types, once otherwise
  bool voiced;            // Q counts once per voice
  int row_width;          // bytes per row of the unit's row table
  int max_voices;         // voice count limit the module check enforces; -1: none
  std::span<const ColumnInfo> parameters;
  std::span<const ColumnInfo> notes;  // the Q columns of one voice
};

// Information for any type byte; types without a class give kind kNone.
const UnitTypeInfo& UnitType(std::uint8_t type);

// Columns of a unit's block: P + Q × V for voiced types, P + Q otherwise.
int ColumnCount(std::uint8_t type, int voices);

// Type byte for a class name ("Reverb" → 16), or -1 when no class has it.
int UnitTypeByName(std::string_view class_name);

inline bool IsInstrument(std::uint8_t type) { return UnitType(type).kind == UnitKind::kInstrument; }

}  // namespace qel
