// The module summary, its JSON form, the DOT graph and the graph checks.
#include "app/song_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/printable.h"
#include "engine/unit.h"
#include "engine/unit_types.h"
#include "instruments/unison_voice.h"
#include "platform/sample_codec.h"

namespace qel {
namespace {

// The version of --info --json's layout.
constexpr int kInfoJsonSchema = 2;

std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string TypeName(std::uint8_t type) {
  const std::string_view name = UnitType(type).class_name;
  return name.empty() ? "type " + std::to_string(type) : std::string(name);
}

std::string NameOf(const UnitNames& names, int unit) {
  return static_cast<std::size_t>(unit) < names.size() ? names[static_cast<std::size_t>(unit)] : std::string();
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
  const int voices = info.voiced ? block.voices : 1;
  for (int v = 0; v < voices; ++v) {
    for (const ColumnInfo& c : info.notes)
      names.push_back(std::string(c.name) + (info.voiced ? "." + std::to_string(v) : ""));
  }
  return names;
}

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

SampleFacts FactsOf(const SampleRecord& s) {
  const int channels = s.source_format[2] | (s.source_format[3] << 8);
  const std::uint32_t rate = U32At(s.source_format, 4);
  const std::size_t samples = PlayableSamples(s.source_format, s.data.size(),
                                              static_cast<std::size_t>(std::max<std::int32_t>(s.decoded_size, 0)));
  const double seconds = rate == 0 ? -1.0 : static_cast<double>(samples) / rate;
  return {rate, channels, samples, seconds};
}

// "0.4 s", "3 min", "2.5 h", "12 days": a rough time, two figures at most.
std::string ApproximateTime(double seconds) {
  if (seconds < 60.0) return Format("%.1f s", seconds);
  if (seconds < 3600.0) return Format("%.0f min", seconds / 60.0);
  if (seconds < 86400.0) return Format("%.1f h", seconds / 3600.0);
  return Format("%.0f days", seconds / 86400.0);
}

std::string Duration(std::int64_t frames) {
  const std::int64_t millis = (frames * 1000 + kSampleRate / 2) / kSampleRate;
  return Format("%" PRId64 ":%02" PRId64 ".%03" PRId64, millis / 60000, millis / 1000 % 60, millis % 1000);
}

// A small writer of JSON text: objects and arrays of numbers and strings.
class Json {
 public:
  void Open(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
  }
  void Close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void Key(std::string_view key) {
    String(key);
    out_ += ':';
    first_ = true;
  }
  void String(std::string_view s) {
    Comma();
    out_ += '"';
    for (const char c : s) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        out_ += Format("\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  void Number(std::int64_t v) {
    Comma();
    out_ += std::to_string(v);
  }
  void Real(double v) {
    Comma();
    out_ += Format("%.6f", v);
  }
  void Bool(bool v) {
    Comma();
    out_ += v ? "true" : "false";
  }
  void Null() {
    Comma();
    out_ += "null";
  }
  std::string Text() const { return out_ + "\n"; }

 private:
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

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

  // One pass in render order is the row itself: a unit hears only what units
  // before it sent, and a route arrives only if its destination renders later
  // (or is unit 0, whose buffer is copied out after every unit).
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
        {"route_carries_nothing", "route " + std::to_string(r) + " (" + std::to_string(route.source) + " -> " +
                                      std::to_string(route.destination) +
                                      ") carries nothing: " + UnitLabel(module, route.destination, names) +
                                      " does not render after " + UnitLabel(module, route.source, names)});
  }
  return warnings;
}

std::vector<std::string> ModuleWarnings(const SongModule& module, const GraphFlow& flow, const UnitNames& names) {
  std::vector<std::string> texts;
  for (Warning& w : GraphWarnings(module, flow, names)) texts.push_back(std::move(w.text));
  return texts;
}

namespace {

// Nanoseconds per frame of one unit of a type: a fixed part, a part per
// voice and a part per voice and unison copy. Measured with qel_bench on the
// development machine (x86-64, GCC -O2, one core): the synths at the voice
// counts their benchmarks play, the effects on a full row.
struct TypeCost {
  double per_frame;
  double per_voice;
  double per_copy;
};

TypeCost CostOf(std::uint8_t type) {
  switch (type) {
    case 1:
      return {38.0, 0.0, 0.0};  // DrumSynth, every part sounding
    case 2:
      return {1.1, 0.0, 0.0};  // Clipper
    case 3:
      return {0.0, 41.0, 0.0};  // MonoSynth, filter swept
    case 4:
      return {14.9, 0.0, 0.0};  // Filter
    case 5:
      return {6.2, 0.0, 0.0};  // Delay
    case 6:
      return {2.8, 0.0, 0.0};  // Compressor
    case 7:
      return {0.0, 27.0, 0.0};  // WavetableSynth, filter swept
    case 8:
      return {20.1, 0.0, 0.0};  // Chorus
    case 9:
      return {44.6, 0.0, 0.0};  // Equalizer
    case 15:
      return {10.5, 0.0, 0.0};  // Folder
    case 16:
      return {25.1, 0.0, 0.0};  // Reverb
    case 17:
      return {0.0, 113.0, 0.0};  // BandLimitedSynth, filter swept
    case 18:
      return {0.0, 8.6, 0.0};  // Sampler, both voices of a column
    case 19:
      return {3.7, 0.0, 0.0};  // Glitch, its slowest effect
    case 20:
      return {0.0, 100.0, 47.0};  // UnisonSynth, both voices of a column
    default:
      return {0.0, 0.0, 0.0};
  }
}

// Clearing and routing a unit's buffer each frame, whatever the unit does.
constexpr double kEngineNsPerUnitFrame = 1.0;

// The largest unison count a UnisonSynth's rows set (its first column); the
// count starts at 1 and 0 plays as 1.
int UnisonCopies(const UnitBlock& b) {
  int copies = 1;
  for (int r = 0; r < b.row_count; ++r) {
    const std::uint8_t v = b.after_header[r];
    if (v != kNoChange) copies = std::max(copies, qel::UnisonCopies(v));
  }
  return copies;
}

}  // namespace

RenderWork EstimateWork(const SongModule& module) {
  const GraphFlow flow = AnalyseGraph(module);
  const std::int64_t frames = TotalFrames(module);
  RenderWork work;
  for (int u = 0; u < module.unit_count; ++u) {
    if (!flow.has_unit[static_cast<std::size_t>(u)] || !flow.can_render[static_cast<std::size_t>(u)]) continue;
    const UnitBlock& b = module.units[static_cast<std::size_t>(u)];
    const UnitTypeInfo& info = UnitType(b.type);
    UnitWork w{u, frames, info.voiced ? std::max<int>(b.voices, 1) : 1, b.type == 20 ? UnisonCopies(b) : 1, 0.0};
    const TypeCost cost = CostOf(b.type);
    const double ns = kEngineNsPerUnitFrame + cost.per_frame + w.voices * cost.per_voice +
                      static_cast<double>(w.voices) * w.copies * cost.per_copy;
    w.seconds = static_cast<double>(frames) * ns * 1e-9;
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
  for (const auto& [label, value] : {std::pair{"title       ", &tags.title}, std::pair{"artist      ", &tags.artist},
                                     std::pair{"comment     ", &tags.comment}}) {
    if (!value->empty()) t += label + Printable(*value) + "\n";
  }
  t += "tempo       " + std::to_string(module.tempo) + " BPM, " + std::to_string(module.lines_per_beat) +
       " lines per beat, first row " +
       FormatCount(static_cast<std::uint64_t>(RowLengthFor(module.tempo, module.lines_per_beat))) + " frames\n";
  t += "rows        " + std::to_string(module.song_length) + "\n";
  t += "duration    " + FormatCount(static_cast<std::uint64_t>(frames)) + " frames, " +
       Format("%.6f", static_cast<double>(frames) / kSampleRate) + " s (" + Duration(frames) + ")\n";
  t += "work        " + FormatCount(work.voice_frames) + " voice frames (frames x voices x copies over " +
       std::to_string(work.units.size()) + (work.units.size() == 1 ? " unit" : " units") + "), at most about " +
       ApproximateTime(work.seconds) + " to render\n";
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
      line += Format("  %6d  %5d  %d..%d", b.voices, b.row_count, b.first_active, b.last_active);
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
    t += Format("  %3d -> %3d  amount %3d  gain %.6f\n", r.source, r.destination, r.amount, r.amount / 255.0);
  }
  t += "\nrender order (the last entry never renders)\n ";
  for (const std::uint8_t u : module.render_order) t += " " + std::to_string(u);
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
  const std::int64_t frames = TotalFrames(module);
  const GraphFlow flow = AnalyseGraph(module);
  Json j;
  j.Open('{');
  // Raised when a key changes meaning or goes; new keys keep the number.
  j.Key("schema");
  j.Number(kInfoJsonSchema);
  j.Key("module");
  j.String(name);
  for (const auto& [key, value] :
       {std::pair{"title", &tags.title}, std::pair{"artist", &tags.artist}, std::pair{"comment", &tags.comment}}) {
    j.Key(key);
    if (value->empty()) {
      j.Null();
    } else {
      j.String(*value);
    }
  }
  j.Key("tempo");
  j.Number(module.tempo);
  j.Key("lines_per_beat");
  j.Number(module.lines_per_beat);
  j.Key("rows");
  j.Number(module.song_length);
  j.Key("first_row_frames");
  j.Number(RowLengthFor(module.tempo, module.lines_per_beat));
  j.Key("frames");
  j.Number(frames);
  j.Key("seconds");
  j.Real(static_cast<double>(frames) / kSampleRate);
  const RenderWork work = EstimateWork(module);
  j.Key("work_voice_frames");
  j.Number(static_cast<std::int64_t>(std::min<std::uint64_t>(work.voice_frames, INT64_MAX)));
  j.Key("estimated_seconds");
  j.Real(work.seconds);
  j.Key("master_rows");
  j.Number(module.master.rows);
  j.Key("units");
  j.Open('[');
  for (int u = 0; u < module.unit_count; ++u) {
    const UnitBlock& b = module.units[static_cast<std::size_t>(u)];
    const UnitKind kind = UnitType(b.type).kind;
    const bool has_block = kind != UnitKind::kNone && kind != UnitKind::kMasterTrack;
    // Every unit has every key; null where its type has no such thing.
    auto number_or_null = [&](bool present, std::int64_t value) {
      if (present) {
        j.Number(value);
      } else {
        j.Null();
      }
    };
    j.Open('{');
    j.Key("index");
    j.Number(u);
    j.Key("name");
    if (const std::string n = NameOf(names, u); !n.empty()) {
      j.String(n);
    } else {
      j.Null();
    }
    j.Key("type");
    if (UnitType(b.type).class_name.empty()) {
      j.Null();
    } else {
      j.String(UnitType(b.type).class_name);
    }
    j.Key("type_byte");
    j.Number(b.type);
    j.Key("voices");
    number_or_null(has_block, b.voices);
    j.Key("row_count");
    number_or_null(kind != UnitKind::kNone,
                   kind == UnitKind::kMasterTrack
                       ? (b.size >= 2 ? (module.bytes[b.offset] | (module.bytes[b.offset + 1] << 8)) : 0)
                       : b.row_count);
    j.Key("first_active");
    number_or_null(has_block, b.first_active);
    j.Key("last_active");
    number_or_null(has_block, b.last_active);
    j.Key("columns");
    j.Open('[');
    if (has_block) {
      for (const std::string& c : ColumnNames(b)) j.String(c);
    }
    j.Close(']');
    j.Key("renders");
    j.Bool(has_block && flow.can_render[static_cast<std::size_t>(u)]);
    j.Key("reaches_mix");
    j.Bool(has_block && flow.reaches_mix[static_cast<std::size_t>(u)]);
    j.Key("samples");
    j.Open('[');
    {
      for (const SampleRecord& s : b.samples) {
        const SampleFacts f = FactsOf(s);
        j.Open('{');
        j.Key("slot");
        j.Number(s.slot);
        j.Key("rate");
        j.Number(f.rate);
        j.Key("channels");
        j.Number(f.channels);
        j.Key("seconds");
        if (f.seconds < 0) {
          j.Null();
        } else {
          j.Real(f.seconds);
        }
        j.Key("playable_samples");
        j.Number(f.samples);
        j.Key("compressed_bytes");
        j.Number(s.compressed_length);
        j.Key("decoded_bytes");
        j.Number(s.decoded_size);
        j.Close('}');
      }
    }
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.Key("routes");
  j.Open('[');
  for (std::size_t r = 0; r < module.routes.size(); ++r) {
    j.Open('{');
    j.Key("source");
    j.Number(module.routes[r].source);
    j.Key("destination");
    j.Number(module.routes[r].destination);
    j.Key("amount");
    j.Number(module.routes[r].amount);
    j.Key("gain");
    j.Real(module.routes[r].amount / 255.0);
    j.Key("carries");
    j.Bool(flow.route_carries[r]);
    j.Close('}');
  }
  j.Close(']');
  j.Key("render_order");
  j.Open('[');
  for (const std::uint8_t u : module.render_order) j.Number(u);
  j.Close(']');
  j.Key("warnings");
  j.Open('[');
  for (const Warning& w : GraphWarnings(module, flow, names)) {
    j.Open('{');
    j.Key("code");
    j.String(w.code);
    j.Key("text");
    j.String(w.text);
    j.Close('}');
  }
  j.Close(']');
  j.Close('}');
  return j.Text();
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
    // The gain the route applies, amount / 255, as a musician reads it.
    d += "  u" + std::to_string(route.source) + " -> u" + std::to_string(route.destination) + " [label=\"" +
         Format("%.2f", route.amount / 255.0) + "\"" + (flow.route_carries[r] ? "" : ", style=dashed, color=gray50") +
         "];\n";
  }
  return d + "}\n";
}

}  // namespace qel
