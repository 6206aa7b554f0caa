// The unit types' costs for --info's estimate, measured. Each registered
// type renders as unit 1 of small modules (bench/check_modules.h) on one
// thread, its Tick and Render timed; the fastest of a few runs counts:
//   per frame      a silent run (no note: the unit renders, nothing sounds),
//                  or the busy run for a type without notes;
//   per column     the rise from one busy note column to four, less a copy;
//   per copy       the rise from one copy to eight of four columns.
// The engine's own part per unit and frame is what a timed render of the
// built-in song leaves outside its units.
#include "bench/unit_costs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "app/song_info.h"
#include "bench/check_modules.h"
#include "bench/timed_render.h"
#include "engine/unit_types.h"
#include "song/builtin_module.h"

namespace qel::bench {
namespace {

constexpr int kCostRows = 48;
constexpr int kRuns = 3;

SongModule MustRead(const std::vector<std::uint8_t>& bytes) {
  ModuleError error;
  std::optional<SongModule> module = ReadModule(bytes, &error);
  if (!module) {
    std::fprintf(stderr, "qel_bench: a check module does not read: %s\n", error.message.c_str());
    std::exit(1);
  }
  return *module;
}

// Nanoseconds per frame of unit 1's Tick and Render, the fastest of the runs.
double UnitNsPerFrame(std::uint8_t type, const Busy& busy) {
  const std::vector<std::uint8_t> bytes = CostModule(type, busy, kCostRows);
  const SongModule module = MustRead(bytes);
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < kRuns; ++run) {
    double seconds = 0.0;
    const OneThreadRender render = RenderOnOneThread(module, [&](SongEngine& engine) {
      engine.units[1] = std::make_unique<TimedUnit>(std::move(engine.units[1]), &seconds);
    });
    best = std::min(best, seconds * 1e9 / render.frames);
  }
  return best;
}

bool HasNoteCell(const UnitTypeInfo& info) {
  return std::any_of(info.notes.begin(), info.notes.end(),
                     [](const ColumnInfo& c) { return c.role == ColumnRole::kNote; });
}

UnitCost MeasureType(std::uint8_t type) {
  const UnitTypeInfo& info = UnitType(type);
  UnitCost cost{type, info.class_name, 0.0, 0.0, 0.0};
  if (!IsInstrument(type) || !HasNoteCell(info)) {
    cost.per_frame = UnitNsPerFrame(type, {});
    return cost;
  }
  cost.per_frame = UnitNsPerFrame(type, {1, 1, 0});
  const double one = UnitNsPerFrame(type, {1, 1, 1});
  if (!info.voiced) {
    cost.per_sounding_column = std::max(one - cost.per_frame, 0.0);
    return cost;
  }
  const double four = UnitNsPerFrame(type, {4, 1, 1});
  if (info.traits.copies != nullptr) {
    const double eight_copies = UnitNsPerFrame(type, {4, 8, 1});
    const int extra = info.traits.copies(8) - info.traits.copies(1);
    cost.per_copy = std::max((eight_copies - four) / (4.0 * extra), 0.0);
  }
  cost.per_sounding_column = std::max((four - one) / 3.0 - cost.per_copy, 0.0);
  return cost;
}

// The engine's part: the built-in song's one-thread time outside its units'
// Tick and Render, per frame and rendering unit.
double EngineNsPerUnitFrame(const SongModule& song) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> seconds(static_cast<std::size_t>(song.unit_count), 0.0);
    int units = 0;
    const OneThreadRender render = RenderOnOneThread(song, [&](SongEngine& engine) {
      for (std::size_t u = 0; u < engine.units.size(); ++u) {
        if (!engine.units[u]) continue;
        engine.units[u] = std::make_unique<TimedUnit>(std::move(engine.units[u]), &seconds[u]);
        ++units;
      }
    });
    double unit_seconds = 0.0;
    for (const double s : seconds) unit_seconds += s;
    best = std::min(best, (render.seconds - unit_seconds) * 1e9 / render.frames / std::max(units, 1));
  }
  return std::max(best, 0.0);
}

double RenderSeconds(const SongModule& module) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < kRuns; ++run) best = std::min(best, RenderOnOneThread(module, [](SongEngine&) {}).seconds);
  return best;
}

bool WriteTable(const std::string& path, const std::vector<UnitCost>& costs, double engine_ns,
                const std::vector<MeasuredRender>& renders) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Each unit type's cost for --info's estimate, in ns per frame on one thread,\n"
               "// and the renders it was held against. Written by bench/unit_costs.cpp:\n"
               "//   build/bench/qel_bench --write-costs=app/measured_costs.h\n"
               "// on a Release build of an otherwise idle machine. Run it again after speed\n"
               "// work or when a unit type is added, and commit the result; do not edit.\n"
               "#pragma once\n\n#include \"app/unit_cost.h\"\n\nnamespace qel {\n\n"
               "inline constexpr double kMeasuredEngineNsPerUnitFrame = %.3f;\n\n"
               "// type, class, per frame, per sounding column, per copy\n"
               "// clang-format off\n"
               "inline constexpr UnitCost kUnitCosts[] = {\n",
               engine_ns);
  for (const UnitCost& c : costs) {
    std::fprintf(f, "    {%d, \"%.*s\", %.3f, %.3f, %.3f},\n", c.type, static_cast<int>(c.class_name.size()),
                 c.class_name.data(), c.per_frame, c.per_sounding_column, c.per_copy);
  }
  std::fprintf(f,
               "};\n// clang-format on\n\n"
               "// One-thread render seconds measured beside the costs.\n"
               "inline constexpr MeasuredRender kMeasuredRenders[] = {\n");
  for (const MeasuredRender& r : renders) {
    std::fprintf(f, "    {\"%.*s\", %.3f},\n", static_cast<int>(r.module.size()), r.module.data(), r.seconds);
  }
  std::fprintf(f, "};\n\n}  // namespace qel\n");
  return std::fclose(f) == 0;
}

}  // namespace

int WriteUnitCosts(const std::string& path) {
  std::vector<UnitCost> costs;
  std::printf("unit costs, ns per frame on one thread (per frame, per sounding column, per copy):\n");
  for (std::size_t t = 1; t < RegisteredUnitTypes().size(); ++t) {
    const auto type = static_cast<std::uint8_t>(t);
    if (UnitType(type).create == nullptr) continue;
    costs.push_back(MeasureType(type));
    const UnitCost& c = costs.back();
    std::printf("  %-18.*s %9.2f %9.2f %9.2f\n", static_cast<int>(c.class_name.size()), c.class_name.data(),
                c.per_frame, c.per_sounding_column, c.per_copy);
  }
  ModuleError error;
  const SongModule song = *ReadModule(BuiltinModule(), &error);
  const double engine_ns = EngineNsPerUnitFrame(song);
  std::printf("  engine, per unit     %9.2f\n\nestimate against a one-thread render:\n", engine_ns);
  const CostTable table{costs, engine_ns};

  std::vector<CheckModule> checks = HeavyModules();
  const std::span<const std::uint8_t> builtin = BuiltinModule();
  checks.insert(checks.begin(), CheckModule{"built-in song", {builtin.begin(), builtin.end()}});
  // The names stay alive in `checks` until the table is written.
  std::vector<MeasuredRender> renders;
  for (const CheckModule& check : checks) {
    const SongModule module = MustRead(check.bytes);
    const double seconds = RenderSeconds(module);
    const double estimate = EstimateWork(module, table).seconds;
    std::printf("  %-40s %8.3f s estimated, %8.3f s measured, %.2fx\n", check.name.c_str(), estimate, seconds,
                estimate / seconds);
    renders.push_back({check.name, seconds});
  }
  if (!WriteTable(path, costs, engine_ns, renders)) {
    std::fprintf(stderr, "qel_bench: %s: cannot write the cost table: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("\nwrote %s\n", path.c_str());
  return 0;
}

}  // namespace qel::bench
