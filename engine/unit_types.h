// What the module format and the engine know about each unit type byte: its
// class name, kind, voice limit, column tables, the factory of its class and
// what the few types with a layout of their own need. The entries themselves
// are registered above the unit folders (units/unit_registry.cpp), so the
// engine reaches every class through them and includes none.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/column_table.h"
#include "engine/unit.h"

namespace qel {

enum class UnitKind : std::uint8_t {
  kMasterTrack,  // type 0: no object, its block holds the master track
  kInstrument,   // renders inside its active rows, or when something reaches it
  kEffect,       // renders only when something was routed into it
  kAlwaysOn,     // an effect that renders in every row (Delay, Reverb)
  kNone,         // no class and no block: the bytes the registry leaves empty
};

// Makes the unit of a block. `cells` is the first byte after the block's
// 7-byte header (for a type with a sample bank, the bank's count byte);
// `voices` is the block's voice byte.
using UnitFactory = std::unique_ptr<Unit> (*)(int row_count, const std::uint8_t* cells, int voices);

// What only some types have; the defaults say "none".
struct UnitTraits {
  // The block holds a sample bank between its header and its cells.
  bool sample_bank = false;
  // Within one voice's note columns, the cell that picks a sample slot.
  int slot_cell = -1;
  // The parameter column whose cell sets how many copies each voice plays,
  // and the count a cell gives; -1 and null: one copy.
  int copies_column = -1;
  int (*copies)(std::uint8_t cell) = nullptr;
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
  UnitFactory create;                 // null for the master track and types without a class
  UnitTraits traits;
};

// A type's entry, its column counts taken from its column tables.
constexpr UnitTypeInfo MakeUnitType(std::string_view class_name, UnitKind kind, bool voiced, int max_voices,
                                    std::span<const ColumnInfo> parameters, std::span<const ColumnInfo> notes,
                                    UnitFactory create, UnitTraits traits = {}) {
  return {class_name,
          kind,
          static_cast<int>(parameters.size()),
          static_cast<int>(notes.size()),
          voiced,
          max_voices,
          parameters,
          notes,
          create,
          traits};
}

// The registered entries, indexed by type byte from 0 up to the highest
// registered type; bytes without a class among them have kind kNone.
std::span<const UnitTypeInfo> RegisteredUnitTypes();

// Information for any type byte; types without a class give kind kNone.
const UnitTypeInfo& UnitType(std::uint8_t type);

// Columns of a unit's block: P + Q × V for voiced types, P + Q otherwise.
int ColumnCount(std::uint8_t type, int voices);

// Type byte for a class name ("Reverb" → 16), or -1 when no class has it.
int UnitTypeByName(std::string_view class_name);

inline bool IsInstrument(std::uint8_t type) { return UnitType(type).kind == UnitKind::kInstrument; }

}  // namespace qel
