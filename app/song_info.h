// What a module holds, without rendering it: the summary of --info (text or
// JSON), the unit graph of --graph (Graphviz DOT), and the graph's warnings.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/unit_cost.h"
#include "engine/song_module.h"
#include "platform/sound_file.h"

namespace qel {

// How sound can flow through a module's graph in a row, decided from the
// module alone (unit types, render order, routes, active rows).
struct GraphFlow {
  std::vector<bool> has_unit;       // the type has a class (not the master track, not 10..14, 21..)
  std::vector<bool> in_order;       // among the render order entries that are rendered (all but the last)
  std::vector<bool> can_render;     // renders in some row: an instrument inside the song, Delay/Reverb, or reached
  std::vector<bool> reaches_mix;    // what it sends can end up in unit 0's buffer
  std::vector<bool> route_carries;  // per route: its source can render and its destination hears it
};

GraphFlow AnalyseGraph(const SongModule& module);

// The names a song source gives its units, in unit order; empty for a
// module file, which carries none (its units go by type).
using UnitNames = std::vector<std::string>;

// "unit 7 pad (UnisonSynth)", or "unit 7 (UnisonSynth)" without a name.
std::string UnitLabel(const SongModule& module, int unit, const UnitNames& names = {});

// A warning with a stable code for programs ("module", "not_in_order",
// "never_renders", "reaches_nothing", "route_carries_nothing") and its text.
struct Warning {
  std::string code;
  std::string text;
};

// The reader's warnings, then the graph's: units that nothing reaches, units
// whose sound reaches nothing, routes whose destination has already rendered.
std::vector<Warning> GraphWarnings(const SongModule& module, const GraphFlow& flow, const UnitNames& names = {});

// The same, as their texts.
std::vector<std::string> ModuleWarnings(const SongModule& module, const GraphFlow& flow, const UnitNames& names = {});

// The work a render of the song's rows takes, for every unit that can render:
// frames × voices × copies, where voices are the unit's note columns (1 for
// types without voices) and copies the largest count its rows set in its
// type's copies column (1 for other types). The time on one thread is
// estimated from per-type costs the benchmark measured (app/measured_costs.h):
// an instrument costs its part per frame inside its active rows, and each
// note column its part per sounding column and copy in the rows between a
// note and a note off; an effect costs its part in every row. A guide to the
// order of magnitude, not a promise.
struct UnitWork {
  int unit;
  std::int64_t frames;
  int voices;
  int copies;
  double seconds;
};

struct RenderWork {
  std::vector<UnitWork> units;
  std::uint64_t voice_frames = 0;   // the sum of frames × voices × copies
  std::int64_t per_frame_load = 0;  // the sum of voices × copies: one frame's share
  double seconds = 0.0;
};

// Costs to estimate with: the measured ones, or a fresh measurement's.
struct CostTable {
  std::span<const UnitCost> units;
  double engine_ns_per_unit_frame;  // clearing and routing a unit's buffer, whatever the unit does
};

CostTable MeasuredCosts();

RenderWork EstimateWork(const SongModule& module, const CostTable& costs = MeasuredCosts());

// `tags`: a song source's tags, shown when set.
std::string InfoText(const SongModule& module, std::string_view name, const UnitNames& names = {},
                     const SoundTags& tags = {});
std::string InfoJson(const SongModule& module, std::string_view name, const UnitNames& names = {},
                     const SoundTags& tags = {});
// The JSON summary as a value, for a batch's array, and its text: one line,
// valid UTF-8 whatever bytes the module's name holds.
nlohmann::ordered_json InfoJsonValue(const SongModule& module, std::string_view name, const UnitNames& names = {},
                                     const SoundTags& tags = {});
std::string InfoJsonText(const nlohmann::ordered_json& value);
std::string GraphDot(const SongModule& module, std::string_view name, const UnitNames& names = {});

}  // namespace qel
