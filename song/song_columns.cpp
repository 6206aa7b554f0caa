// Column names, cell notation and the derived render order of song sources.
#include "song/song_columns.h"

#include <algorithm>
#include <cctype>

#include "engine/unit_types.h"

namespace qel {
namespace {

// Tracker note names for the NoteByte semitones 1 (C) .. 12 (B).
constexpr std::string_view kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// The semitones of the natural notes C D E F G A B above C.
constexpr int kNaturalSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G

// A name's octave digit is one below the NoteByte's octave nibble: the synths
// sound a saw or square one octave below the pitch table's entry, and a name
// says what is heard (A-4: NoteByte $5A, a 440 Hz saw).
constexpr int kNameOctaveBelowByte = 1;

// The module check's bound on a row's length (engine/song_module.cpp).
constexpr std::string_view kBeatProductText = "tempo × lines_per_beat at least 30";

// The master volume's share of full scale: a mix value of 1.0 becomes byte ×
// 127 of 32,768, 0.9844 (−0.14 dB) at 254.
double MasterLevel(std::uint8_t byte) { return byte * 127.0 / 32768.0; }

// The entries stand in the order of a master row's three cells, as WriteModule writes them.
// SongColumns hands out pointers to their ranges, so the table must outlive its callers.
constexpr ColumnInfo kMasterColumns[] = {
    {0, "volume", ColumnRole::kParameter, "mix level byte × 127 / 32,768 of full scale (starts at 254)", 255,
     Scaled(MasterLevel, "level"), "the whole mix's level"},
    {1, "lines_per_beat", ColumnRole::kParameter, "rows per beat from this row on", 255,
     PlainByte("rows per beat", 1, kLastSetting, kBeatProductText), "how many rows make a beat, from here on"},
    {2, "tempo", ColumnRole::kParameter, "beats per minute from this row on", 255,
     PlainByte("beats per minute", 1, kLastSetting, kBeatProductText), "the tempo from here on"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes exactly a letter in either case, then `-`, `#` or a lower-case `b`, then one octave digit.
// A-4 gives step 12 × 5 + 9 = 69 and so byte 16 × 5 + 9 + 1 = $5A.
std::optional<std::uint8_t> ParseNoteName(std::string_view token) {
  if (token.size() != 3) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
  if (letter < 'A' || letter > 'G' || !std::isdigit(static_cast<unsigned char>(token[2]))) return std::nullopt;
  int semitone = kNaturalSemitones[letter - 'A'];
  if (token[1] == '#') {
    ++semitone;
  } else if (token[1] == 'b') {
    --semitone;
  } else if (token[1] != '-') {
    return std::nullopt;
  }
  // Semitones from C of NoteByte octave 0; Cb and B# cross into the next
  // octave the way the pitch they name does.
  const int step = 12 * (token[2] - '0' + kNameOctaveBelowByte) + semitone;
  // The high nibble is the octave and the low nibble the semitone counted from 1. Cb4 is step 59,
  // hence $4C, the same byte as B-3. Results run from 12 (Cb0) to 177 (B#9), clear of the 0 and
  // 255 that ParseCell uses for `---` and OFF.
  const int byte = 16 * (step / 12) + step % 12 + 1;
  if (step < 0 || byte >= 255) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

// The inverse of ParseNoteName, but with sharps alone: Bb3 comes back as A#3.
std::string NoteName(std::uint8_t byte) {
  const int octave = (byte >> 4) - kNameOctaveBelowByte;
  const int semitone = byte & 15;
  // An empty result means the byte has no name. $B1, which B#9 parses to, lands in octave 10 and
  // has none, so FormatCell falls back to hex.
  if (octave < 0 || octave > 9 || semitone < 1 || semitone > 12) return {};
  return std::string(kNoteNames[semitone - 1]) + static_cast<char>('0' + octave);
}

std::span<const ColumnInfo> MasterColumns() { return kMasterColumns; }

// Lists the columns in cell order: the parameters once, then the note columns once per voice. The
// range pointers refer to the column tables themselves, not to copies.
std::vector<SongColumn> SongColumns(std::uint8_t type, int voices) {
  std::vector<SongColumn> columns;
  const UnitTypeInfo& info = UnitType(type);
  if (info.kind == UnitKind::kMasterTrack) {
    for (const ColumnInfo& c : kMasterColumns) columns.push_back({std::string(c.name), 255, false, 255, &c.range});
    return columns;
  }
  if (info.kind == UnitKind::kNone) return columns;
  for (const ColumnInfo& c : info.parameters) {
    columns.push_back({std::string(c.name), 255, false, c.default_value, &c.range});
  }
  // A type without voices gets one set of note columns whatever `voices` says; a voiced type with
  // 0 voices gets none.
  const int copies = info.voiced ? voices : 1;
  for (int v = 0; v < copies; ++v) {
    for (const ColumnInfo& c : info.notes) {
      std::string name(c.name);
      // The first voice keeps the bare name and later ones are numbered from 1, so a column "x"
      // with three voices gives x, x.1 and x.2.
      if (v > 0) name += "." + std::to_string(v);
      columns.push_back({name, 0, c.role == ColumnRole::kNote, 0, &c.range});
    }
  }
  return columns;
}

// Master and note columns carry two equal values, so the result is true just when some parameter's
// default differs from 255.
bool HasDefaults(const std::vector<SongColumn>& columns) {
  for (const SongColumn& c : columns) {
    if (c.initial != c.idle) return true;
  }
  return false;
}

int DefaultVoices(std::uint8_t type) {
  const UnitTypeInfo& info = UnitType(type);
  return info.kind == UnitKind::kInstrument && info.voiced ? 1 : 0;
}

// Tries the notations in a fixed order: dots, hex, units, decimal, then note words. Success with
// an empty `cell` means nothing was written there, which differs from a 0. On failure `cell` keeps
// its old value and `error` is set.
bool ParseCell(std::string_view token, const SongColumn& column, std::optional<std::uint8_t>* cell, std::string* error,
               const UnitTempo& tempo) {
  const std::string expected =
      column.note ? "a note (A-4 = 440 Hz, F#3, Bb3: octave 0..9), OFF, ---, `..`, a number 0..255 or $00..$FF"
                  : "a number 0..255, $00..$FF or `..`";
  // Must come first: an empty token would pass the dots test below, and token[0] needs a
  // character.
  if (token.empty()) {
    *error = "an empty cell: expected " + expected;
    return false;
  }
  if (token.find_first_not_of('.') == std::string_view::npos) {
    cell->reset();
    return true;
  }
  if (token[0] == '$') {
    if (token.size() == 3 && HexDigit(token[1]) >= 0 && HexDigit(token[2]) >= 0) {
      *cell = static_cast<std::uint8_t>(HexDigit(token[1]) * 16 + HexDigit(token[2]));
      return true;
    }
    *error = "\"" + std::string(token) + "\" is not a byte: expected $ and two hex digits, e.g. $4D";
    return false;
  }
  // Comes before the decimal branch, which would reject "120ms" at its first letter; plain digits
  // are no unit spelling and fall through. Note columns are kept out because A-4 and OFF would
  // pass as words.
  if (!column.note && column.range != nullptr && IsUnitSpelling(token)) {
    const std::optional<std::uint8_t> byte = ParseUnitValue(token, *column.range, column.name, tempo, error);
    if (byte) *cell = *byte;
    return byte.has_value();
  }
  if (std::isdigit(static_cast<unsigned char>(token[0]))) {
    int value = 0;
    for (char c : token) {
      // Testing after each digit keeps `value` from overflowing however long the token is: "256"
      // goes 2, 25, 256 and fails at the third digit.
      if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 255) {
        *error = "\"" + std::string(token) + "\" in column " + column.name + ": expected " + expected;
        return false;
      }
    }
    *cell = static_cast<std::uint8_t>(value);
    return true;
  }
  if (column.note) {
    if (token == "OFF" || token == "off") {
      *cell = 255;
      return true;
    }
    if (token == "---") {
      *cell = 0;
      return true;
    }
    if (const std::optional<std::uint8_t> byte = ParseNoteName(token)) {
      *cell = *byte;
      return true;
    }
  }
  *error = "\"" + std::string(token) + "\" in column " + column.name + ": expected " + expected;
  return false;
}

// Writes text that ParseCell can read. Note columns spell out 0 as `---` instead of leaving dots,
// and a byte without a note name becomes hex.
std::string FormatCell(std::uint8_t byte, const SongColumn& column, bool units) {
  if (column.note) {
    if (byte == 0) return "---";
    if (byte == 255) return "OFF";
    const std::string name = NoteName(byte);
    return name.empty() ? HexByte(byte) : name;
  }
  if (byte == column.idle) return "..";
  if (units && column.range != nullptr) {
    // Asks for the form without a space, such as 2.71kHz; when no spelling gives the byte back,
    // the plain number is written.
    if (std::string spelled = UnitSpelling(byte, *column.range, false); !spelled.empty()) return spelled;
  }
  return std::to_string(byte);
}

// Always two digits, 10 as $0A, since ParseCell accepts no other length.
std::string HexByte(std::uint8_t byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("$") + kHex[byte >> 4] + kHex[byte & 15];
}

// A topological sort: `waiting` holds how many routes still feed a unit from sources not yet
// placed, and a unit is placed once that reaches 0. With four units and the route 3 to 1, the
// order is 2, 3, 1, 0.
std::optional<std::vector<std::uint8_t>> DeriveRenderOrder(int unit_count, const std::vector<RoutePlan>& routes,
                                                           std::vector<int>* cycle) {
  std::vector<int> waiting(static_cast<std::size_t>(unit_count), 0);
  // Unit 0 is left out because it goes last anyway, and a route from a unit to itself would make
  // it wait forever. The bounds keep the indexing of `waiting` in range.
  auto counts = [&](const RoutePlan& r) {
    return r.source != 0 && r.destination != 0 && r.source != r.destination && r.source < unit_count &&
           r.destination < unit_count;
  };
  for (const RoutePlan& r : routes) {
    if (counts(r)) ++waiting[r.destination];
  }
  std::vector<std::uint8_t> order;
  std::vector<bool> placed(static_cast<std::size_t>(unit_count), false);
  for (int step = 1; step < unit_count; ++step) {
    int next = -1;
    // Taking the lowest free index makes the order depend on the routes alone, not on how they are
    // listed.
    for (int k = 1; k < unit_count && next < 0; ++k) {
      if (!placed[static_cast<std::size_t>(k)] && waiting[static_cast<std::size_t>(k)] == 0) next = k;
    }
    if (next < 0) {
      if (cycle != nullptr) {
        cycle->clear();
        // These are the units left unplaced, which include those merely fed by a cycle: routes 1
        // to 2, 2 to 1 and 2 to 3 list 1, 2 and 3. FindClosingRoute gives the loop itself.
        for (int k = 1; k < unit_count; ++k) {
          if (!placed[static_cast<std::size_t>(k)]) cycle->push_back(k);
        }
      }
      return std::nullopt;
    }
    placed[static_cast<std::size_t>(next)] = true;
    order.push_back(static_cast<std::uint8_t>(next));
    // A route listed twice was counted twice, so it is released twice here.
    for (const RoutePlan& r : routes) {
      if (counts(r) && r.source == next) --waiting[r.destination];
    }
  }
  if (unit_count > 0) order.push_back(0);
  return order;
}

// Adds the routes one at a time and reports the first whose destination already leads back to its
// source through earlier routes.
ClosedCycle FindClosingRoute(int unit_count, const std::vector<RoutePlan>& routes) {
  const auto n = static_cast<std::size_t>(std::max(unit_count, 0));
  std::vector<std::vector<int>> next(n);  // the routes seen so far, by source
  for (std::size_t r = 0; r < routes.size(); ++r) {
    const int from = routes[r].source;
    const int to = routes[r].destination;
    // Skips the same routes as DeriveRenderOrder, so both agree on what counts as a cycle.
    if (from == 0 || to == 0 || from == to || from >= unit_count || to >= unit_count) continue;
    // A path from the destination back to the source, breadth first.
    std::vector<int> parent(n, -1);
    std::vector<int> queue{to};
    // The start is its own parent, which marks it as visited, as -1 means unreached.
    parent[static_cast<std::size_t>(to)] = to;
    for (std::size_t q = 0; q < queue.size() && parent[static_cast<std::size_t>(from)] < 0; ++q) {
      for (const int k : next[static_cast<std::size_t>(queue[q])]) {
        if (parent[static_cast<std::size_t>(k)] >= 0) continue;
        parent[static_cast<std::size_t>(k)] = queue[q];
        queue.push_back(k);
      }
    }
    if (parent[static_cast<std::size_t>(from)] >= 0) {
      std::vector<int> back;  // the source, then the units the path came through, then the destination
      for (int k = from; k != to; k = parent[static_cast<std::size_t>(k)]) back.push_back(k);
      back.push_back(to);
      ClosedCycle closed{static_cast<int>(r), {from}};
      // The source already heads the list, so the reversed path drops its last element. With
      // routes 1 to 2, 2 to 3 and 3 to 1, `back` is 3, 2, 1 and the units become 3, 1, 2, in
      // signal order.
      closed.units.insert(closed.units.end(), back.rbegin(), back.rend() - 1);
      return closed;
    }
    // Added after the search, so a route is tested against earlier ones only.
    next[static_cast<std::size_t>(from)].push_back(to);
  }
  return {};
}

}  // namespace qel
