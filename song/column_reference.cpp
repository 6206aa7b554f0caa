// Text, JSON and Markdown forms of the unit types' column tables.
#include "song/column_reference.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/unit_types.h"

namespace qel {
namespace {

// The master track's cells have no column table of their own; their meanings
// are those of the block the renderer reads them from.
constexpr ColumnInfo kMasterColumns[] = {
    {0, "volume", ColumnRole::kParameter, "mix level: a mix value of 1.0 becomes byte × 127 (starts at 254)", 255},
    {1, "lines_per_beat", ColumnRole::kParameter, "rows per beat from this row on", 255},
    {2, "tempo", ColumnRole::kParameter, "beats per minute from this row on", 255},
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

std::string Json(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Pad(std::string s, std::size_t width) {
  // Widths count characters, not bytes: the meanings hold × and ².
  std::size_t chars = 0;
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

}  // namespace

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
    s += "  col  name                 role       default  meaning (every cell is a byte 0..255)\n";
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += "  " + Pad(std::to_string(index++), 5) + Pad(std::string(c.name), 21) +
             Pad(std::string(RoleName(static_cast<int>(c.role))), 11) + Pad(DefaultText(c, master), 9) +
             std::string(c.meaning) + "\n";
      }
    }
  }
  return s;
}

std::string ColumnReferenceJson(std::optional<std::uint8_t> type) {
  std::string s = "{\n  \"schema\": 1,\n  \"types\": [";
  bool first_type = true;
  for (const TypeEntry& e : Entries(type)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    s += first_type ? "\n" : ",\n";
    first_type = false;
    s += "    {\"type\": " + Json(e.info->class_name) + ", \"type_byte\": " + std::to_string(e.type) +
         ", \"kind\": " + Json(KindName(e.info->kind)) + ", \"voiced\": " + (e.info->voiced ? "true" : "false") +
         ", \"max_voices\": " + std::to_string(e.info->max_voices) + ", \"columns\": [";
    bool first = true;
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += first ? "\n" : ",\n";
        first = false;
        const bool parameter = c.role == ColumnRole::kParameter;
        s += "      {\"index\": " + std::to_string(index++) + ", \"name\": " + Json(c.name) +
             ", \"role\": " + Json(RoleName(static_cast<int>(c.role))) +
             ", \"per_voice\": " + (e.info->voiced && !parameter ? "true" : "false") +
             ", \"default\": " + (master ? "null" : std::to_string(parameter ? c.default_value : 0)) +
             ", \"meaning\": " + Json(c.meaning) + "}";
      }
    }
    s += first ? "]}" : "\n    ]}";
  }
  return s + "\n  ]\n}\n";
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
      "See [the song format](song_format.md) for how a song uses them.\n";
  for (const TypeEntry& e : Entries(std::nullopt)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    s += "\n## " + std::string(e.info->class_name) + "\n\nType " + std::to_string(e.type) + ", " +
         std::string(KindName(e.info->kind)) + ".";
    if (const std::string voices = VoiceText(*e.info); !voices.empty()) s += " Its " + voices + ".";
    if (master) s += " Its cells change the song's settings from their row on; 255 keeps them.";
    s += "\n\n| Col | Name | Role | Default | Meaning |\n|---|---|---|---|---|\n";
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += "| " + std::to_string(index++) + " | `" + std::string(c.name) + "` | " +
             std::string(RoleName(static_cast<int>(c.role))) + " | " + DefaultText(c, master) + " | " +
             std::string(c.meaning) + " |\n";
      }
    }
  }
  return s;
}

}  // namespace qel
