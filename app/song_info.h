// What a module holds, without rendering it: the summary of --info (text or
// JSON), the unit graph of --graph (Graphviz DOT), and the graph's warnings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/song_module.h"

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

// The reader's warnings, then the graph's: units that nothing reaches, units
// whose sound reaches nothing, routes whose destination has already rendered.
std::vector<std::string> ModuleWarnings(const SongModule& module, const GraphFlow& flow);

std::string InfoText(const SongModule& module, std::string_view name);
std::string InfoJson(const SongModule& module, std::string_view name);
std::string GraphDot(const SongModule& module, std::string_view name);

}  // namespace qel
