// Text, JSON and Markdown forms of the unit types' column tables.
#include "song/column_reference.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "dsp/audio_frame.h"
#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "song/song_columns.h"

namespace qel {
namespace {

// The module check's bound on a row's length (engine/song_module.cpp).
constexpr std::string_view kBeatProductText = "tempo × lines_per_beat at least 30";

// The master track's cells have no column table of their own; their meanings
// are those of the block the renderer reads them from.
constexpr ColumnInfo kMasterColumns[] = {
    {0, "volume", ColumnRole::kParameter, "mix level: a mix value of 1.0 becomes byte × 127 (starts at 254)", 255,
     PlainByte("")},
    {1, "lines_per_beat", ColumnRole::kParameter, "rows per beat from this row on", 255,
     PlainByte("rows per beat", 1, kLastSetting, kBeatProductText)},
    {2, "tempo", ColumnRole::kParameter, "beats per minute from this row on", 255,
     PlainByte("beats per minute", 1, kLastSetting, kBeatProductText)},
};

std::string_view KindName(UnitKind kind) {
  switch (kind) {
    case UnitKind::kMasterTrack:
      return "master track";
    case UnitKind::kInstrument:
      return "instrument";
    case UnitKind::kEffect:
      return "effect";
    case UnitKind::kAlwaysOn:
      return "effect, renders every row";
    case UnitKind::kNone:
      break;
  }
  return "none";
}

struct TypeEntry {
  std::uint8_t type;
  const UnitTypeInfo* info;
  std::span<const ColumnInfo> parameters;
  std::span<const ColumnInfo> notes;
};

std::vector<TypeEntry> Entries(std::optional<std::uint8_t> only) {
  std::vector<TypeEntry> entries;
  for (int t = 0; t < 256; ++t) {
    const auto type = static_cast<std::uint8_t>(t);
    const UnitTypeInfo& info = UnitType(type);
    if (info.kind == UnitKind::kNone || (only && *only != type)) continue;
    const bool master = info.kind == UnitKind::kMasterTrack;
    entries.push_back(
        {type, &info, master ? std::span<const ColumnInfo>(kMasterColumns) : info.parameters, info.notes});
  }
  return entries;
}

// What a song gets for a column it never sets: parameters the table's
// default in row 0, note and trigger columns no event.
std::string DefaultText(const ColumnInfo& c, bool master) {
  if (master) return "keep";
  if (c.role != ColumnRole::kParameter) return "0 (none)";
  return std::to_string(c.default_value);
}

std::string VoiceText(const UnitTypeInfo& info) {
  if (!info.voiced || info.note_columns == 0) return "";
  std::string s = "note columns repeat per voice";
  if (info.max_voices >= 0) s += ", up to " + std::to_string(info.max_voices) + " voices";
  return s + " (voice v ≥ 1: name.v)";
}

// Widths count characters, not bytes: the meanings hold × and ².
std::size_t Chars(std::string_view s) {
  std::size_t chars = 0;
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

std::string Pad(std::string s, std::size_t width) {
  const std::size_t chars = Chars(s);
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

// A figure as the reference prints it: whole numbers with thousands
// separators, others to four significant digits; "−" and "∞" as the meanings
// write them.
std::string Figure(double value) {
  if (std::isinf(value)) return value < 0 ? "−∞" : "∞";
  if (value < 0) return "−" + Figure(-value);
  if (value >= 1000.0 || value == std::floor(value)) {
    return FormatCount(static_cast<std::uint64_t>(std::llround(value)));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The smallest and largest of the range's scaling over its bytes.
std::pair<double, double> ScaledSpan(const ColumnRange& range) {
  double lowest = range.scale(range.low);
  double highest = lowest;
  for (int b = range.low + 1; b <= range.high; ++b) {
    const double v = range.scale(static_cast<std::uint8_t>(b));
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  return {lowest, highest};
}

// "0..21,964 Hz"; a unit "× gain" marks the figures as factors: "×1..×10.96 gain".
std::string Span(double lowest, double highest, std::string_view unit = {}) {
  std::string mark;
  if (unit.starts_with("× ")) {
    mark = "×";
    unit.remove_prefix(std::string_view("× ").size());
  }
  std::string s = mark + Figure(lowest);
  if (highest != lowest) s += ".." + mark + Figure(highest);
  return unit.empty() ? s : s + " " + std::string(unit);
}

std::string Bytes(const ColumnRange& range) {
  return range.low == range.high ? std::to_string(range.low)
                                 : std::to_string(range.low) + ".." + std::to_string(range.high);
}

std::string NotesText(const ColumnRange& range) {
  SongColumn column;
  column.note = true;
  int first = -1;
  int last = -1;
  for (int b = range.low; b <= range.high; ++b) {
    if (FormatCell(static_cast<std::uint8_t>(b), column).starts_with("$")) continue;
    if (first < 0) first = b;
    last = b;
  }
  std::string s = Bytes(range) + " NoteByte";
  if (first >= 0) {
    s += ": " + FormatCell(static_cast<std::uint8_t>(first), column) + ".." +
         FormatCell(static_cast<std::uint8_t>(last), column) + " (" + HexByte(static_cast<std::uint8_t>(first)) + ".." +
         HexByte(static_cast<std::uint8_t>(last)) + ")";
  }
  return s + "; 0 none, 255 off";
}

std::string_view KindWord(RangeKind kind) {
  switch (kind) {
    case RangeKind::kScaled:
      return "scaled";
    case RangeKind::kEnumeration:
      return "enumeration";
    case RangeKind::kByte:
      return "byte";
    case RangeKind::kNote:
      return "note";
    case RangeKind::kIgnored:
      break;
  }
  return "ignored";
}

// Null for an end that is not finite.
nlohmann::ordered_json JsonNumber(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json RangeJson(const ColumnRange& range) {
  nlohmann::ordered_json j = {{"kind", KindWord(range.kind)}, {"bytes", {range.low, range.high}}};
  if (range.kind == RangeKind::kScaled) {
    const auto [lowest, highest] = ScaledSpan(range);
    j["from"] = JsonNumber(lowest);
    j["to"] = JsonNumber(highest);
  }
  if (!range.unit.empty()) j["unit"] = range.unit;
  if (!range.names.empty()) {
    j["names"] = nlohmann::ordered_json::array();
    for (const auto& name : range.names) j["names"].push_back(name);
  }
  if (!range.other.empty()) j["other"] = range.other;
  j["text"] = RangeText(range);
  return j;
}

// The widest range text among a type's columns, for the text table.
std::size_t RangeWidth(const TypeEntry& e) {
  std::size_t width = std::string_view("range").size();
  for (const auto& group : {e.parameters, e.notes}) {
    for (const ColumnInfo& c : group) width = std::max(width, Chars(RangeText(c.range)));
  }
  return width;
}

}  // namespace

std::string RangeText(const ColumnRange& range) {
  std::string s;
  switch (range.kind) {
    case RangeKind::kScaled: {
      const auto [lowest, highest] = ScaledSpan(range);
      s = Bytes(range) + " → " + Span(lowest, highest, range.unit);
      // Lengths in frames are also said in seconds, or in milliseconds when
      // all of them are shorter than a second.
      if (range.unit == "frames") {
        const bool ms = highest < kSampleRateHz;
        const double scale = ms ? 1000.0 / kSampleRateHz : 1.0 / kSampleRateHz;
        s += " (" + Span(lowest * scale, highest * scale, ms ? "ms" : "s") + ")";
      }
      break;
    }
    case RangeKind::kEnumeration:
      s = Bytes(range) + ":";
      for (std::size_t i = 0; i < range.names.size(); ++i) {
        s += (i == 0 ? " " : ", ") + std::to_string(range.low + i) + " " + std::string(range.names[i]);
      }
      break;
    case RangeKind::kByte:
      s = Bytes(range) + (range.unit.empty() ? "" : " " + std::string(range.unit)) + ", the byte itself";
      break;
    case RangeKind::kNote:
      return NotesText(range);
    case RangeKind::kIgnored:
      return "ignored";
  }
  if (!range.other.empty()) s += "; " + std::string(range.other);
  return s;
}

std::string_view RoleName(int role) {
  switch (static_cast<ColumnRole>(role)) {
    case ColumnRole::kParameter:
      return "parameter";
    case ColumnRole::kNote:
      return "note";
    case ColumnRole::kVolume:
      return "volume";
    case ColumnRole::kTrigger:
      return "trigger";
  }
  return "?";
}

std::optional<std::uint8_t> ReferenceType(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(c) != 0; })) {
    if (word.size() > 3 || std::stoi(std::string(word)) > 255) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(std::stoi(std::string(word)));
    if (UnitType(type).kind == UnitKind::kNone) return std::nullopt;
    return type;
  }
  for (int t = 0; t < 256; ++t) {
    const std::string_view name = UnitType(static_cast<std::uint8_t>(t)).class_name;
    if (name.empty() || name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(word[i]));
    }
    if (same) return static_cast<std::uint8_t>(t);
  }
  return std::nullopt;
}

std::string ColumnReferenceText(std::optional<std::uint8_t> type) {
  std::string s;
  for (const TypeEntry& e : Entries(type)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    if (!s.empty()) s += "\n";
    s += std::string(e.info->class_name) + " (type " + std::to_string(e.type) + ", " +
         std::string(KindName(e.info->kind)) + ")\n";
    if (const std::string voices = VoiceText(*e.info); !voices.empty()) s += "  " + voices + "\n";
    const std::size_t range_width = RangeWidth(e) + 2;
    s += "  col  name                 role       default  " + Pad("range", range_width) +
         "meaning (every cell is a byte 0..255)\n";
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += "  " + Pad(std::to_string(index++), 5) + Pad(std::string(c.name), 21) +
             Pad(std::string(RoleName(static_cast<int>(c.role))), 11) + Pad(DefaultText(c, master), 9) +
             Pad(RangeText(c.range), range_width) + std::string(c.meaning) + "\n";
      }
    }
  }
  return s;
}

std::string ColumnReferenceJson(std::optional<std::uint8_t> type) {
  using Json = nlohmann::ordered_json;
  Json types = Json::array();
  for (const TypeEntry& e : Entries(type)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    Json columns = Json::array();
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        const bool parameter = c.role == ColumnRole::kParameter;
        columns.push_back(Json{{"index", index++},
                               {"name", c.name},
                               {"role", RoleName(static_cast<int>(c.role))},
                               {"per_voice", e.info->voiced && !parameter},
                               {"default", master ? Json(nullptr) : Json(parameter ? c.default_value : 0)},
                               {"meaning", c.meaning},
                               {"range", RangeJson(c.range)}});
      }
    }
    types.push_back(Json{{"type", e.info->class_name},
                         {"type_byte", e.type},
                         {"kind", KindName(e.info->kind)},
                         {"voiced", e.info->voiced},
                         {"max_voices", e.info->max_voices},
                         {"columns", std::move(columns)}});
  }
  const Json doc = {{"schema", 1}, {"types", std::move(types)}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ColumnReferenceMarkdown() {
  std::string s =
      "# Unit columns\n\n"
      "<!-- Generated by `qelsong columns --markdown` from the column tables in\n"
      "     engine/columns/; a test fails when this file differs from its output. -->\n\n"
      "Every cell of a row is a byte 0..255. A parameter column that a song's\n"
      "`[unit.init]` leaves out starts at the default shown (in row 0); a cell no\n"
      "pattern writes keeps the current value (255 in a parameter column means\n"
      "\"no change\"). Note and trigger columns start with no event. The same\n"
      "tables print with `qelsong columns [TYPE]` (`--json` for a program).\n"
      "A range gives the bytes a column takes and what they span through the\n"
      "unit's own scaling (frames are also said in seconds at 44,100 Hz).\n"
      "See [the song format](song_format.md) for how a song uses them.\n";
  for (const TypeEntry& e : Entries(std::nullopt)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    s += "\n## " + std::string(e.info->class_name) + "\n\nType " + std::to_string(e.type) + ", " +
         std::string(KindName(e.info->kind)) + ".";
    if (const std::string voices = VoiceText(*e.info); !voices.empty()) s += " Its " + voices + ".";
    if (master) s += " Its cells change the song's settings from their row on; 255 keeps them.";
    s += "\n\n| Col | Name | Role | Default | Meaning | Range |\n|---|---|---|---|---|---|\n";
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += "| " + std::to_string(index++) + " | `" + std::string(c.name) + "` | " +
             std::string(RoleName(static_cast<int>(c.role))) + " | " + DefaultText(c, master) + " | " +
             std::string(c.meaning) + " | " + RangeText(c.range) + " |\n";
      }
    }
  }
  return s;
}

}  // namespace qel
