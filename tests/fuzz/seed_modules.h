// Small modules that reach every unit type, for the fuzzer's seed corpus and
// for the test that renders them: each type with a few rows of varied cells,
// fed by (or feeding) a neighbour, and one module with an odd graph.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/unit_types.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"

namespace qel::fuzz {

struct SeedModule {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Rows of cells: parameters from a small congruential sequence
// (255 now and then, the no-change value), note columns with notes, rests
// and note-offs.
inline std::vector<std::vector<std::uint8_t>> SeedRows(std::uint8_t type, int voices, int rows, std::uint32_t seed) {
  const UnitTypeInfo& info = UnitType(type);
  const int columns = ColumnCount(type, voices);
  std::vector<std::vector<std::uint8_t>> out;
  constexpr std::uint8_t kNotes[] = {0x31, 0x45, 0, 255, 0x2C, 0x51, 0, 0x3A};
  for (int r = 0; r < rows; ++r) {
    std::vector<std::uint8_t> row;
    for (int c = 0; c < columns; ++c) {
      seed = seed * 1103515245u + 12345u;
      const bool note = c >= info.parameter_columns;
      const auto value = static_cast<std::uint8_t>(seed >> 24);
      row.push_back(note ? kNotes[static_cast<std::size_t>(r + c) % 8] : (r % 3 == 2 ? std::uint8_t{255} : value));
    }
    out.push_back(row);
  }
  return out;
}

inline UnitPlan SeedUnit(std::uint8_t type, int rows, std::uint32_t seed) {
  const UnitTypeInfo& info = UnitType(type);
  UnitPlan u;
  u.type = type;
  u.voices = static_cast<std::uint8_t>(info.max_voices > 0 || info.voiced ? 2 : 0);
  u.first_active = 0;
  u.last_active = 65535;
  u.rows = SeedRows(type, u.voices, rows, seed);
  if (info.traits.sample_bank) {
    std::vector<std::int16_t> pcm(640);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 40) * 1500 - 30000);
    u.samples.push_back({0, 1280, GsmSourceFormat(22050), EncodeGsmWav49(pcm)});
    u.samples.push_back({1, 1280, GsmSourceFormat(11025), EncodeGsmWav49(pcm)});
    for (auto& row : u.rows) {
      for (int v = 0; v < u.voices; ++v)
        row[static_cast<std::size_t>(info.note_columns * v + info.traits.slot_cell)] = static_cast<std::uint8_t>(v % 2);
    }
  }
  return u;
}

inline std::vector<SeedModule> SeedModules() {
  std::vector<SeedModule> seeds;
  // An instrument in front of every effect.
  const auto feeder = static_cast<std::uint8_t>(UnitTypeByName("UnisonSynth"));
  for (std::size_t t = 1; t < RegisteredUnitTypes().size(); ++t) {
    const auto type = static_cast<std::uint8_t>(t);
    const UnitTypeInfo& info = UnitType(type);
    if (info.kind == UnitKind::kNone) continue;
    ModulePlan plan;
    plan.tempo = 150;
    plan.lines_per_beat = 4;
    plan.song_length = 12;
    UnitPlan master;
    master.type = 0;
    master.rows = {{254, 255, 255}, {200, 6, 120}, {255, 255, 255}};
    plan.units.push_back(master);
    plan.units.push_back(SeedUnit(type, 8, static_cast<std::uint32_t>(t)));
    if (info.kind == UnitKind::kInstrument) {
      plan.render_order = {1, 0};
      plan.routes = {{1, 0, 255}};
    } else {
      plan.units.push_back(SeedUnit(feeder, 8, 99));
      plan.render_order = {2, 1, 0};
      plan.routes = {{2, 1, 255}, {1, 0, 230}, {2, 0, 40}};
    }
    seeds.push_back({"type-" + std::to_string(t) + "-" + std::string(info.class_name) + ".qek", WriteModule(plan)});
  }
  // A graph with a type without a block, a unit rendered twice, a route back
  // to a unit already rendered, a self route and an amount of 0.
  ModulePlan odd;
  odd.tempo = 30;
  odd.lines_per_beat = 1;
  odd.song_length = 3;
  UnitPlan master;
  master.type = 0;
  UnitPlan blockless;  // a type without a class: no object, no block
  blockless.type = 13;
  odd.units.push_back(master);
  odd.units.push_back(SeedUnit(1, 4, 7));
  odd.units.push_back(blockless);
  odd.units.push_back(SeedUnit(16, 1, 8));
  odd.units.push_back(SeedUnit(19, 3, 9));
  odd.render_order = {1, 3, 1, 4, 0};
  odd.routes = {{1, 3, 255}, {3, 1, 100}, {4, 4, 50}, {3, 4, 0}, {4, 0, 255}, {1, 0, 128}};
  seeds.push_back({"graph-odd.qek", WriteModule(odd)});
  return seeds;
}

}  // namespace qel::fuzz
