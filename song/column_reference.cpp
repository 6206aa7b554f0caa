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
#include "song/column_units.h"
#include "song/song_columns.h"

namespace qel {
namespace {

// Turns the unit types' column tables into the text, JSON and Markdown forms of one reference, and
// looks up a type from a word. The three builders share one path: Entries picks the types in
// type-byte order, then each builder walks a type's parameter columns followed by its note columns
// under one running index. RangeText, UnitsText, DefaultText and RoleName word the cells, so a
// change in one of them can show in several outputs. Nothing is cached or modified; each call
// reads the tables afresh.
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
      // Breaks out to the final return, which also answers for a value outside the enumeration.
      break;
  }
  return "none";
}

// One type as the builders walk it. It owns nothing: `info` points at what UnitType refers to and
// the spans view the column tables, so these must outlive the entry.
struct TypeEntry {
  std::uint8_t type;
  const UnitTypeInfo* info;
  std::span<const ColumnInfo> parameters;
  std::span<const ColumnInfo> notes;
};

// Collects the types that exist, in ascending type byte, or just the one asked for. The result is
// empty when `only` names a byte whose kind is kNone, and the builders then print no type at all.
std::vector<TypeEntry> Entries(std::optional<std::uint8_t> only) {
  std::vector<TypeEntry> entries;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int t = 0; t < 256; ++t) {
    const auto type = static_cast<std::uint8_t>(t);
    const UnitTypeInfo& info = UnitType(type);
    if (info.kind == UnitKind::kNone || (only && *only != type)) continue;
    const bool master = info.kind == UnitKind::kMasterTrack;
    // The master track's parameter columns come from MasterColumns() and not from its type info;
    // its note columns are taken from the info like those of other types.
    entries.push_back({type, &info, master ? MasterColumns() : info.parameters, info.notes});
  }
  return entries;
}

// What a song gets for a column it never sets: parameters the table's
// default in row 0, note and trigger columns no event.
std::string DefaultText(const ColumnInfo& c, bool master) {
  // Tested before the role, so a master column reads "keep" whatever its role or table default.
  if (master) return "keep";
  if (c.role != ColumnRole::kParameter) return "0 (none)";
  return std::to_string(c.default_value);
}

// Each type in a musician's words, for docs/units.md. A "peaks near N dB"
// figure is what one note (C-3), one hit or a half-scale 441 Hz sine gives
// at the type's defaults over its first 0.1 s; a test measures it again.
struct TypeWords {
  // Compared exactly, case included, with a type's class name. A class renamed without its entry
  // here drops its paragraph from the Markdown, with no error.
  std::string_view class_name;
  std::string_view words;
};
// Figures here are typed in, not computed from the column tables, so a changed default needs its
// sentence changed too. For example 340 frames at 44,100 a second last 7.71 ms; 40 such steps make
// 308 ms, which is 0.62 of the 500 ms beat at 120 BPM.
constexpr TypeWords kTypeWords[] = {
    {"MasterTrack", "The song's tempo, rows per beat and mix level."},
    {"DrumSynth",
     "Three drums in one unit: a kick (`tone`, a sine falling in pitch), a snare (`mixed`, a falling tone with "
     "noise) and a hat (`noise`). A trigger cell hits the drum at that level. The loudest type: all three hit at "
     "200 together peak near +3.5 dB, clipping unless the route or the mix brings them down."},
    {"Clipper",
     "Pushes the sound into a hard ceiling for grit and loudness. At its defaults it passes the sound "
     "unchanged: a half-scale input peaks near -6 dB."},
    {"MonoSynth",
     "One voice with two wave-table oscillators and a state-variable filter that sweeps down after each note. "
     "A new note cuts the last one short with a 600-frame cross-fade. At its defaults a note peaks near -6 dB."},
    {"Filter",
     "A state-variable filter on what is routed in. At its defaults it passes a half-scale input "
     "at about its level: it peaks near -6 dB."},
    {"Delay",
     "Echoes, left and right apart. Lengths come in 340-frame steps (7.7 ms): the defaults echo after 308 ms "
     "left and 347 ms right, 0.62 and 0.69 beats at 120 BPM; `\"1/8\"` sets a length in note values at the song's "
     "tempo. It renders in every row, so its echoes ring out after the input stops. A half-scale input peaks near "
     "-6 dB."},
    {"Compressor",
     "Brings the loud parts down above a threshold, then makes the result up with its gain. "
     "A half-scale input peaks near -6 dB at its defaults."},
    {"WavetableSynth",
     "Polyphonic: each note column plays two wave-table oscillators through an envelope and a filter with a "
     "sweep. Its waves sound at the note's pitch. At its defaults a note peaks near -6 dB."},
    {"Chorus",
     "A copy of the input on a swept delay, mixed in: width and shimmer. At its defaults it adds the "
     "copy to the input, which peaks near -0.5 dB for a half-scale input."},
    {"Equalizer",
     "Three bands, each cut or boosted. At its defaults (128: no change) a half-scale input peaks "
     "near -6 dB."},
    {"Folder",
     "Folds the wave back at a level for bright, hollow overtones. At its defaults it passes a "
     "half-scale input at its level, peaking near -6 dB."},
    {"Reverb",
     "Eight parallel echoes 12.7 to 15.6 ms apart (about 1/40 of a beat at 120 BPM) that blur into a room; "
     "feedback sets how long the tail rings. It renders in every row, so the tail rings out after the input "
     "stops. At its defaults the dry sound and the tail of a half-scale input peak near +1.5 dB."},
    {"BandLimitedSynth",
     "The WavetableSynth with two saws that stay clean on high notes (no aliasing). At its defaults a note "
     "peaks near -9 dB."},
    {"Sampler",
     "Plays recorded samples: a note picks a slot and a pitch, `C-3` playing the sample at its own "
     "speed. Two voices per note column let a sample ring on under the next."},
    {"Glitch",
     "Rhythmic tricks on what is routed in, started by a trigger: gate, repeat, crush, slowdown. "
     "Untriggered it passes a half-scale input unchanged, peaking near -6 dB."},
    {"UnisonSynth",
     "The main synth: up to three oscillators, each a stack of detuned copies spread across the stereo field, "
     "an amplitude envelope, and a biquad filter whose cutoff the filter envelope and an LFO move: the LFO "
     "swings it between the cutoff and the cutoff plus `lfo_amount` (below it when the amount is negative). "
     "Its saw and square sound at the note's pitch, its triangle an octave lower. Much quieter than the table "
     "synths: at its defaults (one saw, one copy) a note peaks near -21.5 dB, so give it a louder route or more "
     "copies and oscillators."},
};

// A default with what it gives in units: "254 (21.88 kHz)", "2 (saw)".
std::string MarkdownDefault(const ColumnInfo& c, bool master) {
  std::string s = DefaultText(c, master);
  // "keep" and "0 (none)" do not print default_value, so a unit spelled from that value would not
  // belong beside them.
  if (master || c.role != ColumnRole::kParameter) return s;
  // An empty spelling means there is nothing to add to the byte, and the number then stands alone
  // without empty parentheses.
  const std::string spelled = UnitSpelling(c.default_value, c.range, true);
  return spelled.empty() ? s : s + " (" + spelled + ")";
}

// The values a column takes besides bytes: its names, its span in units, or
// its notes.
std::string UnitsText(const ColumnRange& range) {
  // Names are tested first, so a column counted as names lists them even if its range kind would
  // match a later case.
  if (ColumnQuantity(range) == Quantity::kNames) {
    std::string s;
    for (std::string_view name : range.names) s += (s.empty() ? "`" : ", `") + std::string(name) + "`";
    return s;
  }
  if (range.kind == RangeKind::kNote) return "`C-0` .. `B-9`, `OFF`";
  const std::string span = UnitSpan(range);
  // ColumnReferenceText compares against the exact word "bytes" to leave it out of its second
  // line, so both places must change together.
  return span.empty() ? "bytes" : span;
}

// Says how note columns multiply with voices. Returns an empty string for a type without voices or
// without note columns, which callers test for before adding their own punctuation.
std::string VoiceText(const UnitTypeInfo& info) {
  if (!info.voiced || info.note_columns == 0) return "";
  std::string s = "note columns repeat per voice";
  // A negative max_voices leaves the limit out of the text; zero would still be printed as a
  // limit.
  if (info.max_voices >= 0) s += ", up to " + std::to_string(info.max_voices) + " voices";
  return s + " (voice v ≥ 1: name.v)";
}

// Widths count characters, not bytes: the meanings hold × and ².
std::size_t Chars(std::string_view s) {
  std::size_t chars = 0;
  // In UTF-8 every byte after a character's first has the top bits 10, so masking with 0xC0 and
  // skipping 0x80 counts only first bytes. "²" is the two bytes C2 B2 and counts once.
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

// Fills with spaces up to `width` characters and never cuts. Text already that wide gets no space
// after it, so a caller that wants a gap must include it in the width.
std::string Pad(std::string s, std::size_t width) {
  const std::size_t chars = Chars(s);
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

// A figure as the reference prints it: whole numbers with thousands
// separators, others to four significant digits; "−" and "∞" as the meanings
// write them.
std::string Figure(double value) {
  // Infinity has to leave here: it equals its own floor and would otherwise reach llround, which
  // has no integer to give for it.
  if (std::isinf(value)) return value < 0 ? "−∞" : "∞";
  // Works on the magnitude, so the 1000 limit and the rounding act alike on both signs: -1234.5
  // becomes "−" followed by the text for 1234.5, which rounds to 1,235.
  if (value < 0) return "−" + Figure(-value);
  // From 1000 up the fraction is rounded away, so 21963.6 reads 21,964. Below that only whole
  // values take this path, and 10.9647 goes on to print as 10.96.
  if (value >= 1000.0 || value == std::floor(value)) {
    return FormatCount(static_cast<std::uint64_t>(std::llround(value)));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The smallest and largest of the range's scaling over its bytes.
std::pair<double, double> ScaledSpan(const ColumnRange& range) {
  // Calls range.scale without a check, so the range must have one; both callers ask only for
  // kScaled ranges.
  double lowest = range.scale(range.low);
  double highest = lowest;
  // Visits every byte instead of just the two ends, since a scaling may fall as the byte rises or
  // turn in the middle. Bytes 0, 1, 2 scaled to 5, 2, 9 give the span 2 to 9, not 5 to 9.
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
    // Removes the prefix by its length in bytes: "×" takes two in UTF-8, so with the space it is
    // three, though it shows as two characters.
    unit.remove_prefix(std::string_view("× ").size());
  }
  std::string s = mark + Figure(lowest);
  // A range whose bytes all scale to one value prints a single figure instead of the same one
  // twice.
  if (highest != lowest) s += ".." + mark + Figure(highest);
  return unit.empty() ? s : s + " " + std::string(unit);
}

std::string Bytes(const ColumnRange& range) {
  return range.low == range.high ? std::to_string(range.low)
                                 : std::to_string(range.low) + ".." + std::to_string(range.high);
}

// Finds the named notes by asking FormatCell, so the reference follows the spelling that cells
// use. Only the first and last named bytes are kept; unnamed bytes between them are not mentioned.
std::string NotesText(const ColumnRange& range) {
  SongColumn column;
  column.note = true;
  int first = -1;
  int last = -1;
  for (int b = range.low; b <= range.high; ++b) {
    // A leading "$" is taken as the sign that the byte has no note name. If FormatCell marked such
    // bytes differently, they would pass here as notes.
    if (FormatCell(static_cast<std::uint8_t>(b), column).starts_with("$")) continue;
    if (first < 0) first = b;
    last = b;
  }
  std::string s = Bytes(range) + " NoteByte";
  // With no named note in the range, `first` is still -1 and the text gives just the bytes.
  if (first >= 0) {
    s += ": " + FormatCell(static_cast<std::uint8_t>(first), column) + ".." +
         FormatCell(static_cast<std::uint8_t>(last), column) + " (" + HexByte(static_cast<std::uint8_t>(first)) + ".." +
         HexByte(static_cast<std::uint8_t>(last)) + ")";
  }
  return s + "; 0 none, 255 off";
}

// These words are the "kind" values in the JSON output, so rewording one changes what a program
// reading it sees.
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
  // JSON has no infinity or NaN. Both branches are wrapped because a conditional expression needs
  // one common type.
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// Describes one range for a program. The keys "from", "to", "unit", "names" and "other" appear
// only where they apply, so a reader must expect them to be absent; "kind", "bytes" and "text" are
// present for each range.
nlohmann::ordered_json RangeJson(const ColumnRange& range) {
  // The library reads a braced list as an object when each element is a pair that starts with a
  // string. The outer list qualifies; the inner pair of numbers does not and becomes the array
  // [low, high].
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
  // Starts at the heading's own width, because the heading is padded to the same width as the
  // cells below it.
  std::size_t width = std::string_view("range").size();
  for (const auto& group : {e.parameters, e.notes}) {
    for (const ColumnInfo& c : group) width = std::max(width, Chars(RangeText(c.range)));
  }
  return width;
}

}  // namespace

// Returns an empty view for a class without words. Otherwise the view points into string literals
// and stays valid for the whole run.
std::string_view TypeInWords(std::string_view class_name) {
  for (const TypeWords& t : kTypeWords) {
    if (t.class_name == class_name) return t.words;
  }
  return {};
}

// Words a range by its kind. Notes and ignored ranges return from inside the switch, so `other` is
// added only to scaled, enumerated and plain byte ranges.
std::string RangeText(const ColumnRange& range) {
  std::string s;
  switch (range.kind) {
    case RangeKind::kScaled: {
      const auto [lowest, highest] = ScaledSpan(range);
      s = Bytes(range) + " → " + Span(lowest, highest, range.unit);
      // Lengths in frames are also said in seconds, or in milliseconds when
      // all of them are shorter than a second.
      if (range.unit == "frames") {
        // The upper end picks one unit for both figures. At 44,100 frames a second a top of 22,050
        // frames reads 500 ms, while a top of 88,200 reads 2 s and its lower end is given in
        // seconds as well.
        const bool ms = highest < kSampleRateHz;
        const double scale = ms ? 1000.0 / kSampleRateHz : 1.0 / kSampleRateHz;
        s += " (" + Span(lowest * scale, highest * scale, ms ? "ms" : "s") + ")";
      }
      break;
    }
    case RangeKind::kEnumeration:
      s = Bytes(range) + ":";
      for (std::size_t i = 0; i < range.names.size(); ++i) {
        // Names are matched to bytes by position, counting from range.low: with low 1, the first
        // name belongs to byte 1 and the second to byte 2. Inserting a name shifts the byte of
        // those after it.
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

// Takes the role as an int and casts it back, so callers cast their ColumnRole first. A number
// that matches no role gives "?".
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

// Reads a type given as a number or a class name in any letter case; nullopt when it names none. A
// word made only of digits is settled as a number and is not tried as a name.
std::optional<std::uint8_t> ReferenceType(std::string_view word) {
  // all_of is true for an empty word, so without the first test an empty word would reach
  // std::stoi, which throws on it.
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(c) != 0; })) {
    // The length is tested before converting, which keeps a long run of digits from overflowing
    // std::stoi and throwing. It also turns away extra leading zeros: "007" is type 7, but "0007"
    // is nothing.
    if (word.size() > 3 || std::stoi(std::string(word)) > 255) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(std::stoi(std::string(word)));
    if (UnitType(type).kind == UnitKind::kNone) return std::nullopt;
    return type;
  }
  for (int t = 0; t < 256; ++t) {
    const std::string_view name = UnitType(static_cast<std::uint8_t>(t)).class_name;
    // Equal lengths are what make word[i] valid below. Skipping empty names keeps an empty word
    // from matching a type byte that has no class.
    if (name.empty() || name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(word[i]));
    }
    // The scan goes upward, so if two types shared a name the lower byte would be returned.
    if (same) return static_cast<std::uint8_t>(t);
  }
  return std::nullopt;
}

// Builds one plain-text table per type. Returns an empty string when Entries finds nothing for
// `type`.
std::string ColumnReferenceText(std::optional<std::uint8_t> type) {
  std::string s;
  for (const TypeEntry& e : Entries(type)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    // Puts a blank line between types but none before the first.
    if (!s.empty()) s += "\n";
    s += std::string(e.info->class_name) + " (type " + std::to_string(e.type) + ", " +
         std::string(KindName(e.info->kind)) + ")\n";
    if (const std::string voices = VoiceText(*e.info); !voices.empty()) s += "  " + voices + "\n";
    // Two more than the widest range text, so even that row keeps a gap before its meaning.
    const std::size_t range_width = RangeWidth(e) + 2;
    // The spacing in this heading repeats the widths 5, 21, 11 and 9 given to Pad in the rows
    // below. Changing one of them means changing the heading to match.
    s += "  col  name                 role       default  " + Pad("range", range_width) +
         "meaning (every cell is a byte 0..255)\n";
    // Runs on across both groups, so it is the column's place in the whole unit: after three
    // parameters the first note column is 3. The JSON and Markdown builders number the same way.
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        s += "  " + Pad(std::to_string(index++), 5) + Pad(std::string(c.name), 21) +
             Pad(std::string(RoleName(static_cast<int>(c.role))), 11) + Pad(DefaultText(c, master), 9) +
             Pad(RangeText(c.range), range_width) + std::string(c.meaning) + "\n";
        if (!c.in_words.empty()) {
          const std::string units = UnitsText(c.range);
          // The seven spaces are the row's two-space indent plus the five of the index cell, which
          // puts the words under the column's name.
          s += "       " + std::string(c.in_words) + (units == "bytes" ? "" : "; " + units) + "\n";
        }
      }
    }
  }
  return s;
}

std::string ColumnReferenceJson(std::optional<std::uint8_t> type) {
  using Json = nlohmann::ordered_json;
  // Made an array at once, so that with no types the document holds [] and not null.
  Json types = Json::array();
  for (const TypeEntry& e : Entries(type)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    Json columns = Json::array();
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        const bool parameter = c.role == ColumnRole::kParameter;
        // Only note, volume and trigger columns of a voiced type count as per voice. "default" is
        // null for the master track, whose cells keep what is set, and 0 for event columns, where
        // it stands for no event.
        columns.push_back(Json{{"index", index++},
                               {"name", c.name},
                               {"role", RoleName(static_cast<int>(c.role))},
                               {"per_voice", e.info->voiced && !parameter},
                               {"default", master ? Json(nullptr) : Json(parameter ? c.default_value : 0)},
                               {"meaning", c.meaning},
                               {"in_words", c.in_words},
                               {"in_units", UnitSpan(c.range)},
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
  // The false argument leaves characters such as × as they are instead of escaping them. The
  // replace handler puts a substitute character for invalid UTF-8, where the default handler would
  // throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Builds the whole page for all types. The output depends only on the tables and the words here,
// so a change to either means generating the stored page again, as the page's own heading notes.
std::string ColumnReferenceMarkdown() {
  std::string s =
      "# Unit columns\n\n"
      "<!-- Generated by `qelsong columns --markdown` from the column tables in\n"
      "     engine/columns/; a test fails when this file differs from its output. -->\n\n"
      "Each unit type below says what it is for and how loud it is at its\n"
      "defaults (in dB of full scale: 0 dB clips), then what each of its columns\n"
      "does. A song writes a column's value in the unit shown under In units\n"
      "(`cutoff = \"2.7 kHz\"`, `amp_release = \"1/8\"`, `wet = \"-16 dB\"`), by\n"
      "name (`osc1_shape = \"saw\"`), or as the byte itself; a value becomes the\n"
      "nearest byte, and `qelsong compile --explain` shows which. Times are also\n"
      "given in beats at 120 BPM; note values such as `\"1/8.\"` follow the\n"
      "song's own tempo.\n\n"
      "A parameter column that a song's `[unit.init]` leaves out starts at the\n"
      "default shown (in row 0); a cell no pattern writes keeps the current\n"
      "value (255 in a parameter column means \"no change\"). Note and trigger\n"
      "columns start with no event. Bytes gives each column's scaling and the\n"
      "bytes it takes (frames at 44,100 a second). The same tables print with\n"
      "`qelsong columns [TYPE]` (`--json` for a program).\n"
      "See [the song format](song_format.md) for how a song uses them.\n";
  for (const TypeEntry& e : Entries(std::nullopt)) {
    const bool master = e.info->kind == UnitKind::kMasterTrack;
    s += "\n## " + std::string(e.info->class_name) + "\n\nType " + std::to_string(e.type) + ", " +
         std::string(KindName(e.info->kind)) + ".";
    if (const std::string voices = VoiceText(*e.info); !voices.empty()) s += " Its " + voices + ".";
    if (master) s += " Its cells change the song's settings from their row on; 255 keeps them.";
    // A type without an entry in kTypeWords still gets its heading and table, just no paragraph.
    if (const std::string_view words = TypeInWords(e.info->class_name); !words.empty()) {
      s += "\n\n" + std::string(words);
    }
    // Seven headings, which each row below must match with seven cells in the same order.
    s += "\n\n| Col | Name | Role | Default | What it does | In units | Bytes |\n|---|---|---|---|---|---|---|\n";
    int index = 0;
    for (const auto& group : {e.parameters, e.notes}) {
      for (const ColumnInfo& c : group) {
        // Cell texts go in unescaped, so a vertical bar inside a name, meaning or unit would start
        // a new cell.
        s += "| " + std::to_string(index++) + " | `" + std::string(c.name) + "` | " +
             std::string(RoleName(static_cast<int>(c.role))) + " | " + MarkdownDefault(c, master) + " | " +
             (c.range.kind == RangeKind::kIgnored ? std::string("not used") : std::string(c.in_words)) + " | " +
             UnitsText(c.range) + " | " + std::string(c.meaning) + "; " + RangeText(c.range) + " |\n";
      }
    }
  }
  return s;
}

}  // namespace qel
