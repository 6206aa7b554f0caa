// What the song source format and its decompiler share: the named columns of
// each unit as the grids show them, the cell notation, and the render order
// derived from the routes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/column_table.h"
#include "song/column_units.h"
#include "song/module_writer.h"

namespace qel {

// One column of a unit's rows as a song grid names it.
struct SongColumn {
  std::string name;  // "cutoff"; voice v ≥ 1 of a voiced type: "note.2"
  // The byte a cell holds when no pattern writes it: 255 (keep the value)
  // for parameter and master track columns, 0 (no event) for note and
  // trigger columns.
  std::uint8_t idle = 255;
  bool note = false;  // written in tracker notation (C-4, OFF, ---)
  // The byte row 0 starts with when the song's [unit.init] leaves the column
  // out: a unit type's parameters take their table's default, so a unit
  // sounds without a setting for every cell; other columns their idle value.
  std::uint8_t initial = 255;
  // The column table's range, for values in units and names (ParseCell).
  const ColumnRange* range = nullptr;
};

// The master track's three columns, in its block's order: they have no unit
// type table of their own. The volume is a level: a mix value of 1.0 becomes
// byte × 127 of the 16-bit scale's 32,768.
std::span<const ColumnInfo> MasterColumns();

// The columns of a unit of `type` with `voices` voices, in cell order. The
// names come from the unit type table; the master track's three come from its
// block layout. Voice v's copy of a voiced type's note columns is named
// "<name>.<v>" (voice 0: the plain name; "<name>.0" is read as well).
std::vector<SongColumn> SongColumns(std::uint8_t type, int voices);

// True when some column starts at another value than its idle one: such a
// unit gets a row 0 of defaults even when the song writes nothing into it.
bool HasDefaults(const std::vector<SongColumn>& columns);

// The voice count a unit gets when the source names none: 1 for the voiced
// instruments, 0 for everything else.
int DefaultVoices(std::uint8_t type);

// Reads a note name: a letter A..G (either case), `-`, `#` (sharp) or `b`
// (flat), and an octave digit 0..9: "A-4", "F#3", "Bb3". The name says the
// pitch a saw or square of the synths sounds at, A-4 = 440 Hz, so the
// NoteByte's octave nibble is one above the digit: "A-4" is $5A. Returns
// nullopt for anything else, and for a name past the last NoteByte (254).
std::optional<std::uint8_t> ParseNoteName(std::string_view token);

// The name ParseNoteName reads back as `byte`, sharps spelled `#` ("A#3"); an
// empty string for the note bytes no name fits (octave nibble 0 or above 10,
// semitone nibble 0 or 13..15) and for 255.
std::string NoteName(std::uint8_t byte);

// Reads one grid cell. `..` (any run of dots) returns nullopt: the pattern
// leaves the cell alone. Otherwise the byte: a decimal 0..255, `$` and two hex
// digits, in note columns a note name (ParseNoteName), OFF (255) or ---
// (0), and in other columns with a range a value in units or a name
// (ParseUnitValue, note values timed at `tempo`).
// On a bad token returns false and says what was expected in `error`.
bool ParseCell(std::string_view token, const SongColumn& column, std::optional<std::uint8_t>* cell, std::string* error,
               const UnitTempo& tempo = {});

// The token the decompiler writes for `byte`: a note name, OFF or --- in note
// columns where the byte is one, `$4D` for other note bytes, `..` for the idle
// value of a parameter column, with `units` the column's unit spelling
// without a space (UnitSpelling) where one gives the byte back, else the
// decimal value.
std::string FormatCell(std::uint8_t byte, const SongColumn& column, bool units = false);

// `byte` as `$` and two hex digits, `$4D`: the form ParseCell reads.
std::string HexByte(std::uint8_t byte);

// The render order used when a song gives none: every unit but unit 0 in an
// order where each unit comes after the units routed into it, taking the
// lowest-numbered ready unit first; then unit 0, the mix, whose entry is the
// one the engine never renders. Routes into or out of unit 0 and routes from
// a unit to itself impose nothing. Returns nullopt when the routes form a
// cycle, and then names the units left on it in `cycle`.
std::optional<std::vector<std::uint8_t>> DeriveRenderOrder(int unit_count, const std::vector<RoutePlan>& routes,
                                                           std::vector<int>* cycle);

// The first route, in list order, that closes a cycle among the routes before
// it (of those DeriveRenderOrder counts), and the cycle: its source, its
// destination, and the units back to its source, each once. route is -1 when
// no route closes one.
struct ClosedCycle {
  int route = -1;
  std::vector<int> units;
};

ClosedCycle FindClosingRoute(int unit_count, const std::vector<RoutePlan>& routes);

}  // namespace qel
