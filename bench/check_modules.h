// The modules the benchmark renders to measure each unit type's cost
// (bench/unit_costs.cpp), and the heavy modules it holds --info's estimate
// against; the tests read the same heavy modules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/unit_types.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"

namespace qel::bench {

// Rows of 3,392 frames, the built-in song's.
inline constexpr std::uint8_t kCheckTempo = 195;
inline constexpr std::uint8_t kCheckLinesPerBeat = 4;

// How a busy unit plays: its note columns and the copies column's byte.
struct Busy {
  int columns = 1;
  std::uint8_t copies = 1;
  // A note every `note_every` rows and a note off halfway to the next; 1: a
  // new note in every row, so both voices of each column sound; 0: no note
  // and no trigger at all.
  int note_every = 1;
};

// One row of a unit of `type`: its parameters' defaults in the first row and
// no change after, the copies byte in the copies column, a note or trigger
// in the note cells as `busy` says, and the slot cells alternating 0 and 1.
inline std::vector<std::uint8_t> BusyRow(std::uint8_t type, const Busy& busy, int row) {
  const UnitTypeInfo& info = UnitType(type);
  std::vector<std::uint8_t> cells;
  for (const ColumnInfo& c : info.parameters) {
    const bool copies = c.index == info.traits.copies_column;
    cells.push_back(row > 0 ? kNoChange : copies ? busy.copies : c.default_value);
  }
  const int columns = info.voiced ? busy.columns : 1;
  const int phase = busy.note_every > 0 ? row % busy.note_every : -1;
  for (int v = 0; v < columns; ++v) {
    for (const ColumnInfo& c : info.notes) {
      std::uint8_t cell = c.default_value;
      if (c.role == ColumnRole::kNote) {
        cell = phase == 0                                            ? static_cast<std::uint8_t>(0x41 + (row + v) % 7)
               : busy.note_every > 1 && phase == busy.note_every / 2 ? kNoteOff
                                                                     : std::uint8_t{0};
      } else if (c.role == ColumnRole::kTrigger) {
        cell = phase == 0 ? std::uint8_t{200} : std::uint8_t{0};
      } else if (c.index == info.traits.slot_cell) {
        cell = static_cast<std::uint8_t>((row + v) % 2);
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

inline UnitPlan BusyUnit(std::uint8_t type, const Busy& busy, int rows) {
  const UnitTypeInfo& info = UnitType(type);
  UnitPlan u;
  u.type = type;
  u.voices = static_cast<std::uint8_t>(info.voiced ? busy.columns : 0);
  for (int r = 0; r < rows; ++r) u.rows.push_back(BusyRow(type, busy, r));
  if (info.traits.sample_bank) {
    // Two one-second tones, longer than a row.
    std::vector<std::int16_t> pcm(22050);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 50) * 1000 - 25000);
    for (std::uint8_t slot : {0, 1}) {
      u.samples.push_back(
          {slot, static_cast<std::int32_t>(2 * pcm.size()), GsmSourceFormat(22050), EncodeGsmWav49(pcm)});
    }
  }
  return u;
}

inline ModulePlan EmptyPlan(int rows) {
  ModulePlan plan;
  plan.tempo = kCheckTempo;
  plan.lines_per_beat = kCheckLinesPerBeat;
  plan.song_length = rows;
  UnitPlan master;
  master.rows = {{254, 255, 255}};
  plan.units.push_back(master);
  return plan;
}

// The UnisonSynth of two columns that feeds every effect.
inline UnitPlan Feeder(int rows) {
  return BusyUnit(static_cast<std::uint8_t>(UnitTypeByName("UnisonSynth")), {2, 1, 1}, rows);
}

// A module whose unit 1 is a busy unit of `type`; an effect is fed by a
// busy UnisonSynth (unit 2) rendered before it.
inline std::vector<std::uint8_t> CostModule(std::uint8_t type, const Busy& busy, int rows) {
  ModulePlan plan = EmptyPlan(rows);
  plan.units.push_back(BusyUnit(type, busy, rows));
  if (IsInstrument(type)) {
    plan.render_order = {1, 0};
    plan.routes = {{1, 0, 255}};
  } else {
    plan.units.push_back(Feeder(rows));
    plan.render_order = {2, 1, 0};
    plan.routes = {{2, 1, 255}, {1, 0, 255}};
  }
  return WriteModule(plan);
}

struct CheckModule {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// An instrument and a chain of effects behind it, the last sending to the
// mix.
inline ModulePlan ChainPlan(std::uint8_t instrument, const Busy& busy, const std::vector<std::uint8_t>& effects,
                            int rows) {
  ModulePlan plan = EmptyPlan(rows);
  plan.units.push_back(BusyUnit(instrument, busy, rows));
  for (const std::uint8_t e : effects) plan.units.push_back(BusyUnit(e, {}, rows));
  const auto n = static_cast<std::uint8_t>(plan.units.size());
  for (std::uint8_t u = 1; u < n; ++u) {
    plan.render_order.push_back(u);
    plan.routes.push_back({u, static_cast<std::uint8_t>(u + 1 < n ? u + 1 : 0), 255});
  }
  plan.render_order.push_back(0);
  return plan;
}

// Every registered instrument at ten columns side by side, and every
// registered effect behind one, each sending on to the mix.
inline std::vector<std::uint8_t> EveryTypeModule(int rows) {
  ModulePlan plan = EmptyPlan(rows);
  const auto feeder = static_cast<std::uint8_t>(UnitTypeByName("UnisonSynth"));
  for (std::size_t t = 1; t < RegisteredUnitTypes().size(); ++t) {
    const auto type = static_cast<std::uint8_t>(t);
    const UnitKind kind = UnitType(type).kind;
    if (kind == UnitKind::kNone) continue;
    const auto u = static_cast<std::uint8_t>(plan.units.size());
    if (kind == UnitKind::kInstrument) {
      plan.units.push_back(BusyUnit(type, {10, 4, 1}, rows));
    } else {
      plan.units.push_back(BusyUnit(feeder, {3, 2, 4}, rows));
      plan.units.push_back(BusyUnit(type, {}, rows));
      plan.render_order.push_back(u);
      plan.routes.push_back({u, static_cast<std::uint8_t>(u + 1), 255});
    }
    const auto sender = static_cast<std::uint8_t>(plan.units.size() - 1);
    plan.render_order.push_back(sender);
    plan.routes.push_back({sender, 0, 128});
  }
  plan.render_order.push_back(0);
  return WriteModule(plan);
}

// The modules --info's estimate is held against besides the built-in song:
// the unison synth at its limits, sparse notes, and every type at once.
inline std::vector<CheckModule> HeavyModules() {
  const auto unison = static_cast<std::uint8_t>(UnitTypeByName("UnisonSynth"));
  const std::vector<std::uint8_t> effects = {static_cast<std::uint8_t>(UnitTypeByName("Filter")),
                                             static_cast<std::uint8_t>(UnitTypeByName("Equalizer")),
                                             static_cast<std::uint8_t>(UnitTypeByName("Reverb"))};
  // Rows of two seconds, one chord of 32 copies a column in the first and a
  // note off in the second: mostly the release and the effects' tails.
  ModulePlan long_rows = ChainPlan(unison, {10, 32, 2}, effects, 24);
  long_rows.tempo = 30;
  long_rows.lines_per_beat = 1;
  const auto first_note = static_cast<std::size_t>(UnitType(unison).parameter_columns);
  for (std::size_t r = 2; r < long_rows.units[1].rows.size(); ++r) {
    std::vector<std::uint8_t>& row = long_rows.units[1].rows[r];
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(first_note), row.end(), std::uint8_t{0});
  }
  return {
      {"ten columns of 32 copies", WriteModule(ChainPlan(unison, {10, 32, 1}, effects, 64))},
      {"ten columns of 8 copies, sparse notes", WriteModule(ChainPlan(unison, {10, 8, 8}, effects, 192))},
      {"every unit type", EveryTypeModule(96)},
      {"one chord in rows of two seconds", WriteModule(long_rows)},
  };
}

}  // namespace qel::bench
