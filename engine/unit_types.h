// What the module format and the engine know about each unit type byte: its
// class name, kind, voice limit and its column tables.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum class UnitKind : std::uint8_t {
  kMasterTrack,  // type 0: no object, its block holds the master track
  kInstrument,   // renders inside its active rows, or when something reaches it
  kEffect,       // renders only when something was routed into it
  kAlwaysOn,     // an effect that renders in every row (Delay, Reverb)
  kNone,         // no class and no block (10..14, 21..255)
};

struct UnitTypeInfo {
  std::string_view class_name;  // "UnisonSynth"; "MasterTrack" for 0, "" for none
  UnitKind kind;
  int parameter_columns;  // P, the size of `parameters`
  int note_columns;       // Q, the size of `notes`: per voice for voiced types, once otherwise
  bool voiced;            // Q counts once per voice
  int max_voices;         // voice count limit the module check enforces; -1: none
  std::span<const ColumnInfo> parameters;
  std::span<const ColumnInfo> notes;  // the Q columns of one voice
};

// A type's entry, its column counts taken from its column tables.
constexpr UnitTypeInfo MakeUnitType(std::string_view class_name, UnitKind kind, bool voiced, int max_voices,
                                    std::span<const ColumnInfo> parameters, std::span<const ColumnInfo> notes) {
  return {class_name, kind, static_cast<int>(parameters.size()), static_cast<int>(notes.size()), voiced, max_voices,
          parameters, notes};
}

// Information for any type byte; types without a class give kind kNone.
const UnitTypeInfo& UnitType(std::uint8_t type);

// Columns of a unit's block: P + Q × V for voiced types, P + Q otherwise.
int ColumnCount(std::uint8_t type, int voices);

// Type byte for a class name ("Reverb" → 16), or -1 when no class has it.
int UnitTypeByName(std::string_view class_name);

inline bool IsInstrument(std::uint8_t type) { return UnitType(type).kind == UnitKind::kInstrument; }

}  // namespace qel
