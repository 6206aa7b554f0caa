// The module summary, its JSON form, the DOT graph and the graph checks.
#include "app/song_info.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/measured_costs.h"
#include "app/printable.h"
#include "engine/unit.h"
#include "engine/unit_types.h"
#include "platform/sample_codec.h"

namespace qel {
namespace {

// The version of --info --json's layout.
constexpr int kInfoJsonSchema = 2;

// Formatting goes through a 256-byte stack buffer, so a result longer than 255 characters is cut
// there. That suits the short numeric fields built here; text of open length, such as names and
// warnings, is joined as strings instead. The arguments pass through C varargs, so a std::string
// has to be given as c_str().
std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// A type without a class name still gets a readable label made from its byte, such as "type 42",
// so callers never have to print an empty type.
std::string TypeName(std::uint8_t type) {
  const std::string_view name = UnitType(type).class_name;
  return name.empty() ? "type " + std::to_string(type) : std::string(name);
}

// The names list may be empty or shorter than the unit count; a unit past its end simply has no
// name. A negative index turns into a huge unsigned value and also gives the empty string.
std::string NameOf(const UnitNames& names, int unit) {
  return static_cast<std::size_t>(unit) < names.size() ? names[static_cast<std::size_t>(unit)] : std::string();
}

// A unit as a song source names it, else its index.
std::string UnitWord(int unit, const UnitNames& names) {
  const std::string n = NameOf(names, unit);
  return n.empty() ? std::to_string(unit) : n;
}

// One end of a route in --info's list: the index, then the source's name for
// the unit padded to the longest, so the arrows line up.
std::string RouteEnd(int unit, const UnitNames& names, std::size_t name_width) {
  std::string end = Format("%3d", unit);
  if (name_width == 0) return end;
  const std::string n = NameOf(names, unit);
  return end + " " + n + std::string(name_width - n.size(), ' ');
}

// What the units table shows for a unit's voices: "-" for a type without
// note columns (whatever its voice byte holds, it plays no notes), the count
// for a type whose note columns repeat per voice, 1 for another instrument
// (it plays its one set of note columns).
std::string VoicesCell(const UnitBlock& block) {
  const UnitTypeInfo& info = UnitType(block.type);
  if (info.note_columns == 0) return "-";
  return info.voiced ? std::to_string(block.voices) : "1";
}

bool InstrumentInSong(const SongModule& module, int unit) {
  const UnitBlock& block = module.units[static_cast<std::size_t>(unit)];
  // The row position an instrument is tested against runs 1..song length.
  return IsInstrument(block.type) && block.first_active <= block.last_active &&
         static_cast<std::int64_t>(block.first_active) <= module.song_length && block.last_active >= 1;
}

// The names of a unit's columns in block order: parameters, then the note
// columns of each voice ("note.0", "note.1" for voiced types).
std::vector<std::string> ColumnNames(const UnitBlock& block) {
  const UnitTypeInfo& info = UnitType(block.type);
  std::vector<std::string> names;
  for (const ColumnInfo& c : info.parameters) names.emplace_back(c.name);
  // Unvoiced types take one round of the note columns and get no suffix. For a voiced type the
  // voice is the outer loop, so two voices with columns "note" and "volume" give note.0, volume.0,
  // note.1, volume.1.
  const int voices = info.voiced ? block.voices : 1;
  for (int v = 0; v < voices; ++v) {
    for (const ColumnInfo& c : info.notes)
      names.push_back(std::string(c.name) + (info.voiced ? "." + std::to_string(v) : ""));
  }
  return names;
}

// Reads a little-endian 32-bit value: the bytes 44 AC 00 00 (hex) give 0xAC44, which is 44,100.
// Each byte is widened to unsigned before its shift, so a high top byte cannot land in the sign
// bit of an int. The caller keeps at + 3 inside the span.
std::uint32_t U32At(std::span<const std::uint8_t, kSourceFormatBytes> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

struct SampleFacts {
  std::uint32_t rate;
  int channels;
  std::size_t samples;  // what the sampler decodes and plays, not the declared size
  double seconds;       // negative: unknown (rate 0)
};

// Both the text and the JSON report take their sample figures from here, so they agree. Channels
// are the little-endian 16-bit value at byte 2 of the source format and the rate is the 32-bit
// value at byte 4. A negative decoded size is raised to 0 first, since converting it to size_t
// would make it enormous.
SampleFacts FactsOf(const SampleRecord& s) {
  const int channels = s.source_format[2] | (s.source_format[3] << 8);
  const std::uint32_t rate = U32At(s.source_format, 4);
  const std::size_t samples = PlayableSamples(s.source_format, s.data.size(),
                                              static_cast<std::size_t>(std::max<std::int32_t>(s.decoded_size, 0)));
  // A rate of 0 would divide by zero, so −1 stands for an unknown length; callers test for a
  // negative value and print "length unknown" or null. 22,050 samples at 44,100 Hz give 0.5 s.
  const double seconds = rate == 0 ? -1.0 : static_cast<double>(samples) / rate;
  return {rate, channels, samples, seconds};
}

// "about 0.4 s", "about 3 min", "about 2.5 h", "about 12 days": a rough
// time, two figures at most; "under 0.1 s" below that.
std::string ApproximateTime(double seconds) {
  if (seconds < 0.05) return "under 0.1 s";
  if (seconds < 60.0) return Format("about %.1f s", seconds);
  if (seconds < 3600.0) return Format("about %.0f min", seconds / 60.0);
  if (seconds < 86400.0) return Format("about %.1f h", seconds / 3600.0);
  return Format("about %.0f days", seconds / 86400.0);
}

std::string Duration(std::int64_t frames) {
  // Adding half the sample rate before the integer division rounds to the nearest millisecond. All
  // three fields then come from that one rounded number, so a carry reaches seconds and minutes
  // correctly: 83,456 ms prints as "1:23.456". Minutes are not folded into hours, so an hour reads
  // "60:00.000".
  const std::int64_t millis = (frames * 1000 + kSampleRate / 2) / kSampleRate;
  return Format("%" PRId64 ":%02" PRId64 ".%03" PRId64, millis / 60000, millis / 1000 % 60, millis % 1000);
}

// A real number in the summary as the text form shows it: six decimals.
double SixDecimals(double value) { return std::nearbyint(value * 1.0e6) / 1.0e6; }

// Null where a value is absent.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

namespace {

// One pass in render order is the row itself: a unit hears only what units
// before it sent, and a route arrives only if its destination renders later
// (or is unit 0, whose buffer is copied out after every unit).
void FollowRenderOrder(const SongModule& module, GraphFlow& flow) {
  const auto n = static_cast<std::size_t>(module.unit_count);
  std::vector<bool> heard(n, false);
  std::vector<bool> sent(module.routes.size(), false);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const std::size_t u = module.render_order[k];
    if (!flow.has_unit[u]) continue;
    flow.in_order[u] = true;
    for (std::size_t r = 0; r < module.routes.size(); ++r) {
      if (sent[r] && module.routes[r].destination == u) flow.route_carries[r] = true;
    }
    const UnitKind kind = UnitType(module.unit_types[u]).kind;
    if (!(InstrumentInSong(module, static_cast<int>(u)) || kind == UnitKind::kAlwaysOn || heard[u])) continue;
    flow.can_render[u] = true;
    for (std::size_t r = 0; r < module.routes.size(); ++r) {
      if (module.routes[r].source != u) continue;
      sent[r] = true;
      heard[module.routes[r].destination] = true;
      if (module.routes[r].destination == 0) flow.route_carries[r] = true;
    }
  }
}

// A unit reaches the mix when a route that carries its sound ends at unit 0
// or at a unit that reaches it; repeated until nothing changes.
void FindWhatReachesMix(const SongModule& module, GraphFlow& flow) {
  const auto n = static_cast<std::size_t>(module.unit_count);
  for (std::size_t pass = 0; pass <= n; ++pass) {
    bool changed = false;
    for (std::size_t r = 0; r < module.routes.size(); ++r) {
      const Route& route = module.routes[r];
      if (!flow.route_carries[r] || flow.reaches_mix[route.source]) continue;
      if (route.destination == 0 || flow.reaches_mix[route.destination]) {
        flow.reaches_mix[route.source] = true;
        changed = true;
      }
    }
    if (!changed) break;
  }
}

}  // namespace

GraphFlow AnalyseGraph(const SongModule& module) {
  const auto n = static_cast<std::size_t>(module.unit_count);
  GraphFlow flow;
  flow.has_unit.assign(n, false);
  flow.in_order.assign(n, false);
  flow.can_render.assign(n, false);
  flow.reaches_mix.assign(n, false);
  flow.route_carries.assign(module.routes.size(), false);
  for (std::size_t u = 0; u < n; ++u) {
    const UnitKind kind = UnitType(module.unit_types[u]).kind;
    flow.has_unit[u] = kind != UnitKind::kNone && kind != UnitKind::kMasterTrack;
  }
  FollowRenderOrder(module, flow);
  FindWhatReachesMix(module, flow);
  return flow;
}

std::string UnitLabel(const SongModule& module, int unit, const UnitNames& names) {
  const std::string name = NameOf(names, unit);
  return "unit " + std::to_string(unit) + (name.empty() ? "" : " " + name) + " (" +
         TypeName(module.unit_types[static_cast<std::size_t>(unit)]) + ")";
}

std::vector<Warning> GraphWarnings(const SongModule& module, const GraphFlow& flow, const UnitNames& names) {
  std::vector<Warning> warnings;
  for (const std::string& w : module.warnings) warnings.push_back({"module", w});
  for (int u = 0; u < module.unit_count; ++u) {
    const auto i = static_cast<std::size_t>(u);
    if (!flow.has_unit[i]) continue;
    const std::string label = UnitLabel(module, u, names);
    if (!flow.in_order[i]) {
      warnings.push_back({"not_in_order", label + " never renders: it is not among the render order's first " +
                                              std::to_string(module.unit_count - 1) + " entries"});
    } else if (!flow.can_render[i]) {
      warnings.push_back(
          {"never_renders", label + " never renders: nothing reaches it" +
                                (IsInstrument(module.unit_types[i]) ? " and its active rows miss the song" : "")});
    } else if (!flow.reaches_mix[i]) {
      warnings.push_back({"reaches_nothing", label + " reaches nothing: what it sends never arrives in the mix"});
    }
  }
  for (std::size_t r = 0; r < module.routes.size(); ++r) {
    const Route& route = module.routes[r];
    if (flow.route_carries[r] || !flow.can_render[route.source]) continue;
    warnings.push_back(
        {"route_carries_nothing", "route " + std::to_string(r) + " (" + UnitWord(route.source, names) + " -> " +
                                      UnitWord(route.destination, names) +
                                      ") carries nothing: " + UnitLabel(module, route.destination, names) +
                                      " does not render after " + UnitLabel(module, route.source, names)});
  }
  return warnings;
}

std::vector<std::string> ModuleWarnings(const SongModule& module, const GraphFlow& flow, const UnitNames& names) {
  std::vector<std::string> texts;
  // The list returned by GraphWarnings lives until the loop ends and belongs to nobody else, so
  // each text can be moved out rather than copied. The codes are dropped, as the text report has
  // no use for them.
  for (Warning& w : GraphWarnings(module, flow, names)) texts.push_back(std::move(w.text));
  return texts;
}

namespace {

const UnitCost* CostOf(const CostTable& costs, std::uint8_t type) {
  for (const UnitCost& c : costs.units) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// The largest copy count a unit's rows set in its type's copies column; 1
// for types without one. The count starts at 1.
int LargestCopies(const UnitBlock& b) {
  const UnitTraits& traits = UnitType(b.type).traits;
  if (traits.copies == nullptr) return 1;
  const std::uint8_t* column = b.cells + static_cast<std::size_t>(traits.copies_column) * b.row_count;
  int copies = 1;
  for (int r = 0; r < b.row_count; ++r) {
    if (column[r] != kNoChange) copies = std::max(copies, traits.copies(column[r]));
  }
  return copies;
}

// Rows of the song whose position (1 up) lies in [first, last].
std::int64_t RowsBetween(std::int64_t first, std::int64_t last, std::int64_t song_rows) {
  return std::max<std::int64_t>(std::min(last, song_rows) - std::max<std::int64_t>(first, 1) + 1, 0);
}

// The song rows in which an instrument's note cell sounds inside its active
// rows: from a note until a note off. Row r takes the block's row r, and
// after the block's last row the last state holds.
std::int64_t SoundingRows(const UnitBlock& b, int cell, std::int64_t song_rows) {
  const std::uint8_t* column = b.cells + static_cast<std::size_t>(cell) * b.row_count;
  const std::int64_t block_rows = std::min<std::int64_t>(b.row_count, song_rows);
  bool sounding = false;
  std::int64_t rows = 0;
  for (std::int64_t r = 0; r < block_rows; ++r) {
    if (column[r] == kNoteOff) {
      sounding = false;
    } else if (column[r] != 0) {
      sounding = true;
    }
    if (sounding && b.first_active <= r + 1 && r + 1 <= b.last_active) ++rows;
  }
  if (sounding) rows += RowsBetween(std::max<std::int64_t>(block_rows + 1, b.first_active), b.last_active, song_rows);
  return rows;
}

// The sounding rows of each note column of an instrument, summed.
std::int64_t SoundingColumnRows(const UnitBlock& b, std::int64_t song_rows) {
  const UnitTypeInfo& info = UnitType(b.type);
  int note_cell = -1;
  for (const ColumnInfo& c : info.notes) {
    if (c.role == ColumnRole::kNote) {
      note_cell = c.index;
      break;
    }
  }
  if (note_cell < 0) return 0;
  const int columns = info.voiced ? b.voices : 1;
  std::int64_t rows = 0;
  for (int v = 0; v < columns; ++v)
    rows += SoundingRows(b, info.parameter_columns + v * info.note_columns + note_cell, song_rows);
  return rows;
}

// One unit's estimated seconds: the measured costs over the frames in which
// it renders and its columns sound, the rows taken as of equal length.
double EstimatedSeconds(const CostTable& costs, const UnitBlock& b, std::int64_t frames, std::int64_t song_rows,
                        int copies) {
  const UnitCost* cost = CostOf(costs, b.type);
  if (cost == nullptr || song_rows <= 0) return 0.0;
  const bool instrument = IsInstrument(b.type);
  const double frames_per_row = static_cast<double>(frames) / static_cast<double>(song_rows);
  const double rows = instrument ? static_cast<double>(RowsBetween(b.first_active, b.last_active, song_rows))
                                 : static_cast<double>(song_rows);
  const double column_rows = instrument ? static_cast<double>(SoundingColumnRows(b, song_rows)) : 0.0;
  const double ns = rows * (costs.engine_ns_per_unit_frame + cost->per_frame) +
                    column_rows * (cost->per_sounding_column + copies * cost->per_copy);
  return ns * frames_per_row * 1e-9;
}

}  // namespace

CostTable MeasuredCosts() { return {kUnitCosts, kMeasuredEngineNsPerUnitFrame}; }

RenderWork EstimateWork(const SongModule& module, const CostTable& costs) {
  const GraphFlow flow = AnalyseGraph(module);
  const std::int64_t frames = TotalFrames(module);
  RenderWork work;
  for (int u = 0; u < module.unit_count; ++u) {
    if (!flow.has_unit[static_cast<std::size_t>(u)] || !flow.can_render[static_cast<std::size_t>(u)]) continue;
    const UnitBlock& b = module.units[static_cast<std::size_t>(u)];
    const UnitTypeInfo& info = UnitType(b.type);
    UnitWork w{u, frames, info.voiced ? std::max<int>(b.voices, 1) : 1, LargestCopies(b), 0.0};
    w.seconds = EstimatedSeconds(costs, b, frames, module.song_length, w.copies);
    work.voice_frames += static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(w.voices * w.copies);
    work.per_frame_load += w.voices * w.copies;
    work.seconds += w.seconds;
    work.units.push_back(w);
  }
  return work;
}

std::string InfoText(const SongModule& module, std::string_view name, const UnitNames& names, const SoundTags& tags) {
  const std::int64_t frames = TotalFrames(module);
  const RenderWork work = EstimateWork(module);
  std::string t;
  // The name and the tags are the user's text: one line each, whatever they hold.
  t += "module      " + Printable(name) + "\n";
  for (const TagField& field : kTagFields) {
    const std::string& value = tags.*field.text;
    if (!value.empty())
      t += std::string(field.key) + std::string(12 - std::strlen(field.key), ' ') + Printable(value) + "\n";
  }
  t += "tempo       " + std::to_string(module.tempo) + " BPM, " + std::to_string(module.lines_per_beat) +
       " lines per beat, first row " +
       FormatCount(static_cast<std::uint64_t>(RowLengthFor(module.tempo, module.lines_per_beat))) + " frames\n";
  t += "rows        " + std::to_string(module.song_length) + "\n";
  t += "duration    " + FormatCount(static_cast<std::uint64_t>(frames)) + " frames, " +
       Format("%.6f", static_cast<double>(frames) / kSampleRate) + " s (" + Duration(frames) + ")\n";
  t += "work        " + FormatCount(work.voice_frames) + " voice frames (frames x voices x copies over " +
       std::to_string(work.units.size()) + (work.units.size() == 1 ? " unit" : " units") + "), " +
       ApproximateTime(work.seconds) + " to render on one thread\n";
  t += "master      " +
       (module.master.rows > 0 ? std::to_string(module.master.rows) + (module.master.rows == 1 ? " row" : " rows")
                               : std::string("none")) +
       "\n\n";

  t += "units (" + std::to_string(module.unit_count) + ")\n";
  std::size_t name_width = 0;
  for (const std::string& n : names) name_width = std::max(name_width, n.size());
  const std::string name_header =
      name_width == 0 ? "" : "name" + std::string(std::max<std::size_t>(name_width, 4) - 2, ' ');
  t += "  index  " + name_header + "type              voices   rows  active rows\n";
  for (int u = 0; u < module.unit_count; ++u) {
    const UnitBlock& b = module.units[static_cast<std::size_t>(u)];
    const UnitKind kind = UnitType(b.type).kind;
    std::string line = Format("  %5d  ", u);
    if (name_width > 0) {
      const std::string n = NameOf(names, u);
      line += n + std::string(std::max<std::size_t>(name_width, 4) + 2 - n.size(), ' ');
    }
    line += Format("%-16s", TypeName(b.type).c_str());
    if (kind == UnitKind::kMasterTrack) {
      const int rows = b.size >= 2 ? (module.bytes[b.offset] | (module.bytes[b.offset + 1] << 8)) : 0;
      line += Format("  %6s  %5d", "-", rows);
    } else if (kind == UnitKind::kNone) {
      line += "  (no unit, no block)";
    } else {
      line += Format("  %6s  %5d  %d..%d", VoicesCell(b).c_str(), b.row_count, b.first_active, b.last_active);
    }
    t += line + "\n";
  }

  t += "\ncolumns\n";
  std::vector<bool> shown(256, false);
  for (const UnitBlock& b : module.units) {
    const UnitKind kind = UnitType(b.type).kind;
    if (kind == UnitKind::kNone || kind == UnitKind::kMasterTrack || shown[b.type]) continue;
    shown[b.type] = true;
    const UnitTypeInfo& info = UnitType(b.type);
    std::string line = "  " + std::string(info.class_name) + ":";
    for (const ColumnInfo& c : info.parameters) line += " " + std::string(c.name);
    for (const ColumnInfo& c : info.notes) line += " " + std::string(c.name) + (info.voiced ? "×voices" : "");
    t += line + "\n";
  }

  t += "\nroutes (" + std::to_string(module.routes.size()) + ")\n";
  for (const Route& r : module.routes) {
    t += "  " + RouteEnd(r.source, names, name_width) + " -> " + RouteEnd(r.destination, names, name_width) +
         Format("  amount %3d  gain %.6f\n", r.amount, r.amount / 255.0);
  }
  t += "\nrender order (the last entry never renders)\n ";
  for (const std::uint8_t u : module.render_order) t += " " + UnitWord(u, names);
  t += "\n";

  std::string samples;
  for (int u = 0; u < module.unit_count; ++u) {
    for (const SampleRecord& s : module.units[static_cast<std::size_t>(u)].samples) {
      const SampleFacts f = FactsOf(s);
      samples +=
          Format("  unit %d slot %d: %u Hz, %d channel%s, ", u, s.slot, f.rate, f.channels, f.channels == 1 ? "" : "s");
      samples += (f.seconds < 0 ? std::string("length unknown") : Format("%.6f s", f.seconds)) + " (" +
                 FormatCount(f.samples) + " samples play), " +
                 FormatCount(static_cast<std::uint64_t>(s.compressed_length)) + " bytes compressed\n";
    }
  }
  if (!samples.empty()) t += "\nsamples\n" + samples;

  const std::vector<std::string> warnings = ModuleWarnings(module, AnalyseGraph(module), names);
  if (!warnings.empty()) {
    t += "\nwarnings\n";
    for (const std::string& w : warnings) t += "  " + w + "\n";
  }
  return t;
}

std::string InfoJson(const SongModule& module, std::string_view name, const UnitNames& names, const SoundTags& tags) {
  return InfoJsonText(InfoJsonValue(module, name, names, tags));
}

nlohmann::ordered_json InfoJsonValue(const SongModule& module, std::string_view name, const UnitNames& names,
                                     const SoundTags& tags) {
  using Json = nlohmann::ordered_json;
  const std::int64_t frames = TotalFrames(module);
  const GraphFlow flow = AnalyseGraph(module);
  Json j = Json::object();
  // Raised when a key changes meaning or goes; new keys keep the number.
  // docs/info-schema-N.json describes schema N.
  j["schema"] = kInfoJsonSchema;
  j["module"] = std::string(name);
  for (const TagField& field : kTagFields) j[field.key] = TextOrNull(tags.*field.text);
  j["tempo"] = module.tempo;
  j["lines_per_beat"] = module.lines_per_beat;
  j["rows"] = module.song_length;
  j["first_row_frames"] = RowLengthFor(module.tempo, module.lines_per_beat);
  j["frames"] = frames;
  j["seconds"] = SixDecimals(static_cast<double>(frames) / kSampleRate);
  const RenderWork work = EstimateWork(module);
  j["work_voice_frames"] = static_cast<std::int64_t>(std::min<std::uint64_t>(work.voice_frames, INT64_MAX));
  j["estimated_seconds"] = SixDecimals(work.seconds);
  j["master_rows"] = module.master.rows;
  Json units = Json::array();
  for (int u = 0; u < module.unit_count; ++u) {
    const UnitBlock& b = module.units[static_cast<std::size_t>(u)];
    const UnitKind kind = UnitType(b.type).kind;
    const bool has_block = kind != UnitKind::kNone && kind != UnitKind::kMasterTrack;
    // Every unit has every key; null where its type has no such thing.
    auto number_or_null = [](bool present, std::int64_t value) { return present ? Json(value) : Json(nullptr); };
    Json unit = Json::object();
    unit["index"] = u;
    unit["name"] = TextOrNull(NameOf(names, u));
    unit["type"] = TextOrNull(std::string(UnitType(b.type).class_name));
    unit["type_byte"] = b.type;
    unit["voices"] = number_or_null(has_block, b.voices);
    unit["row_count"] = number_or_null(
        kind != UnitKind::kNone, kind == UnitKind::kMasterTrack
                                     ? (b.size >= 2 ? (module.bytes[b.offset] | (module.bytes[b.offset + 1] << 8)) : 0)
                                     : b.row_count);
    unit["first_active"] = number_or_null(has_block, b.first_active);
    unit["last_active"] = number_or_null(has_block, b.last_active);
    unit["columns"] = Json::array();
    if (has_block) {
      for (const std::string& c : ColumnNames(b)) unit["columns"].push_back(c);
    }
    unit["renders"] = has_block && flow.can_render[static_cast<std::size_t>(u)];
    unit["reaches_mix"] = has_block && flow.reaches_mix[static_cast<std::size_t>(u)];
    unit["samples"] = Json::array();
    for (const SampleRecord& s : b.samples) {
      const SampleFacts f = FactsOf(s);
      Json sample = Json::object();
      sample["slot"] = s.slot;
      sample["rate"] = f.rate;
      sample["channels"] = f.channels;
      sample["seconds"] = f.seconds < 0 ? Json(nullptr) : Json(SixDecimals(f.seconds));
      sample["playable_samples"] = f.samples;
      sample["compressed_bytes"] = s.compressed_length;
      sample["decoded_bytes"] = s.decoded_size;
      unit["samples"].push_back(std::move(sample));
    }
    units.push_back(std::move(unit));
  }
  j["units"] = std::move(units);
  Json routes = Json::array();
  for (std::size_t r = 0; r < module.routes.size(); ++r) {
    Json route = Json::object();
    route["source"] = module.routes[r].source;
    route["destination"] = module.routes[r].destination;
    route["amount"] = module.routes[r].amount;
    route["gain"] = SixDecimals(module.routes[r].amount / 255.0);
    route["carries"] = static_cast<bool>(flow.route_carries[r]);
    routes.push_back(std::move(route));
  }
  j["routes"] = std::move(routes);
  j["render_order"] = Json::array();
  for (const std::uint8_t u : module.render_order) j["render_order"].push_back(u);
  j["warnings"] = Json::array();
  for (const Warning& w : GraphWarnings(module, flow, names)) {
    j["warnings"].push_back(Json{{"code", w.code}, {"text", w.text}});
  }
  return j;
}

std::string InfoJsonText(const nlohmann::ordered_json& value) {
  // A file name need not be UTF-8; its stray bytes become U+FFFD, so the
  // text is always valid JSON.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string GraphDot(const SongModule& module, std::string_view name, const UnitNames& names) {
  const GraphFlow flow = AnalyseGraph(module);
  std::string escaped;
  for (const char c : name) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string d = "digraph song {\n  label=\"" + escaped + "\";\n  rankdir=LR;\n  node [shape=box];\n";
  for (int u = 0; u < module.unit_count; ++u) {
    const auto i = static_cast<std::size_t>(u);
    const std::uint8_t type = module.unit_types[i];
    // The song's name first when it has one, then the index and the type.
    const std::string unit_name = NameOf(names, u);
    std::string attributes =
        "label=\"" + (unit_name.empty() ? "" : unit_name + "\\n") + std::to_string(u) + " " + TypeName(type);
    if (u == 0) {
      attributes += std::string(unit_name == "mix" ? "" : "\\nmix") + "\", shape=doubleoctagon, style=bold";
    } else if (!flow.has_unit[i] || !flow.can_render[i]) {
      attributes += "\", style=dashed, color=gray50, fontcolor=gray50";  // never renders
    } else if (!flow.reaches_mix[i]) {
      attributes += "\", color=gray50";  // renders, but nothing of it is heard
    } else {
      attributes += "\"";
    }
    d += "  u" + std::to_string(u) + " [" + attributes + "];\n";
  }
  for (std::size_t r = 0; r < module.routes.size(); ++r) {
    const Route& route = module.routes[r];
    // The amount as the source writes it, then the gain it applies.
    d += "  u" + std::to_string(route.source) + " -> u" + std::to_string(route.destination) + " [label=\"" +
         Format("%d (×%.2f)", route.amount, route.amount / 255.0) + "\"" +
         (flow.route_carries[r] ? "" : ", style=dashed, color=gray50") + "];\n";
  }
  return d + "}\n";
}

}  // namespace qel
