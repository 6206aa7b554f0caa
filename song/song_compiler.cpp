// Song source (TOML) → ModulePlan → module bytes. Every mistake is reported
// at the line and column of the value or grid cell that holds it.
#include "song/song_compiler.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "platform/files.h"
#include "song/chord.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"
#include "song/song_columns.h"
#include "song/wav_file.h"

namespace qel {

// Turns song text in TOML into the bytes of a playable module, or throws on the first mistake with
// the file, line and column it stands at. One Compiler object does the work: its Run parses the
// text, reads header, units, routes, render order, patterns and placements in that order, and each
// step fills members the later ones look up. Placements write pattern cells into per-unit row
// grids, which Build moves into a plan, serialises and reads back as a check. Warnings and
// explanations collect along the way and are handed out after Run. A separate function reads just
// the song's tags, without compiling.
SongError::SongError(std::string file, int line, int column, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(message) {}

// The same file:line:column prefix that SongError gives its what() text, with "warning: " put
// before the message.
std::string SongWarning::Text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": warning: " + message;
}

namespace {

// The largest row number or row count a song may use. It is also the largest value of the 16-bit
// first_active and last_active, so a row checked against it fits them without loss.
constexpr int kMaxRows = 65535;
// The first four bytes of a module unless the song's magic key replaces them.
constexpr std::uint8_t kModuleMagic[4] = {'Q', 'E', 'K', 0};

// Lines and columns count from 1, as in the TOML parser's source positions. The default 1:1 is
// where a missing [song] or [[unit]] is reported, since there is no node to point at.
struct Position {
  int line = 1;
  int column = 1;
};

// A tag's text from [song]: a string, a whole number (track = 3, date =
// 2026) or a TOML date (date = 2026-05-01), written as YYYY-MM-DD.
bool TagNodeText(const toml::node& node, std::string* text) {
  if (const toml::value<std::string>* v = node.as_string()) {
    *text = v->get();
  } else if (const toml::value<std::int64_t>* i = node.as_integer()) {
    *text = std::to_string(i->get());
  } else if (const toml::value<toml::date>* d = node.as_date()) {
    // Ten characters and the terminator for a usual date. A 16-bit year of five digits and 8-bit
    // month and day of three would still fit, at 14 bytes with the terminator.
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(d->get().year),
                  static_cast<int>(d->get().month), static_cast<int>(d->get().day));
    *text = date;
  } else {
    // Fractions, booleans, arrays, tables, times and full date-times end here, with *text left
    // untouched. The caller words the error, because the compiler and ReadSongTags report it
    // differently.
    return false;
  }
  return true;
}

// Narrows the parser's begin position to the ints that SongError and SongWarning take. For a
// string value this is the opening quote, not the first character of its text, which is why grids
// go through TextStart.
Position At(const toml::node& node) {
  const toml::source_position p = node.source().begin;
  return {static_cast<int>(p.line), static_cast<int>(p.column)};
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A number with a fraction as written: 230.5, not 230.500000.
std::string Format(double value) {
  // %g keeps six significant digits and drops trailing zeros, so 0.5 prints as 0.5 and 1234567.0
  // as 1.23457e+06. It is used for error text, not for values that go into the module.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Words a node's type for the "found ..." half of an error. The default branch takes the TOML
// date, time and date-time types together.
std::string Kind(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number with a fraction";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// One whitespace-separated word of a grid, where it stands in the file.
struct Token {
  // The word exactly as written, still unparsed: what it means depends on the column it falls in,
  // and that is known once a unit is.
  std::string text;
  Position at;
};

// A pattern as text: its header and cells stay words until Resolve matches them to a unit's
// columns. One pattern may be placed on units of different types, so nothing here can be turned
// into bytes when the pattern is read.
struct Pattern {
  std::string name;
  Position at;     // of its table
  int unit = -1;   // -1: placements name the unit
  // At least rows.size(). A longer length adds rows at the end that write nothing but still push
  // the next pattern of a sequence later.
  int length = 0;  // rows
  std::vector<Token> header;
  std::vector<std::vector<Token>> rows;
};

// A unit while it is being filled: ReadUnit sets everything but later rows of cells, which Place
// writes. Its index in units_ is its number in routes, render order and module.
struct Unit {
  std::string name;
  Position at;
  std::uint8_t type = 0;
  int voices = 0;
  std::uint16_t first_active = 0;
  std::uint16_t last_active = 65535;
  int rows = -1;  // -1: up to the end of its last placement
  std::vector<SongColumn> columns;
  // Each row holds one byte per entry of columns, in the same order. Rows are added by GrowTo
  // alone, so a row that exists is complete even where no pattern wrote it.
  std::vector<std::vector<std::uint8_t>> cells;  // row-major, grows with the placements
  std::vector<SamplePlan> samples;
};

// Holds the state of one compilation. Run appends to the members and Build moves the cells out of
// units_, so an object is good for a single Run; the accessors give their full answer once it has
// returned.
class Compiler {
 public:
  Compiler(std::string_view source, const std::string& path) : source_(source), path_(path) {
    std::size_t start = 0;
    // Builds the offset at which each line starts, for TextStart. The pre-increment stores the
    // byte after the newline and also moves the next search past it: "a\nbc\n" gives 0, 2 and 5.
    line_starts_.push_back(0);
    while ((start = source_.find('\n', start)) != std::string_view::npos) line_starts_.push_back(++start);
    const std::size_t slash = path.rfind('/');
    // The song's own directory with its slash, put before relative sample paths: "songs/a.toml"
    // gives "songs/", and a bare "a.toml" gives an empty prefix, so samples are looked up from the
    // working directory.
    dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }

  const std::vector<std::string>& unit_names() const { return unit_names_; }
  const std::vector<SongWarning>& warnings() const { return warnings_; }
  // In source order: [unit.init] tables are read in key order, grids later.
  std::vector<std::string> explanations() const {
    // Sorts a copy, which keeps the accessor const and lets the loop below move the strings out.
    // The sort is stable, so lines for one position keep the order they were added in.
    std::vector<std::pair<Position, std::string>> sorted = explanations_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
    });
    std::vector<std::string> lines;
    for (auto& [at, line] : sorted) lines.push_back(std::move(line));
    return lines;
  }
  const std::vector<std::string>& notes() const { return notes_; }

  // The order of the steps matters. Cells with note values need the tempo from the header; routes,
  // render order and patterns name units, so those come after ReadUnits; placements need the
  // patterns. The check for unheard placements needs the song length that Build settles. A mistake
  // throws out of whichever step meets it, so nothing after it is reported.
  std::vector<std::uint8_t> Run() {
    toml::table root;
    try {
      root = toml::parse(source_, path_);
    } catch (const toml::parse_error& e) {
      // Parser errors are turned into SongError here, so a caller has one exception type to catch
      // for syntax and content mistakes alike.
      const toml::source_position p = e.source().begin;
      Fail({static_cast<int>(p.line), static_cast<int>(p.column)}, std::string(e.description()));
    }
    CheckKeys(root, {"song", "unit", "routing", "pattern", "arrangement"}, "the song file");
    if (const toml::node* routing = root.get("routing")) {
      CheckKeys(Table(*routing, "[routing]"), {"routes", "render_order"}, "[routing]");
      // Points into root, a local of this function, so routing_ is usable only while Run is
      // running. It stays null when the song has no [routing] table.
      routing_ = routing->as_table();
    }
    ReadHeader(root);
    ReadUnits(root);
    ReadRoutes();
    ReadRenderOrder();
    ReadPatterns(root);
    ReadArrangement(root);
    std::vector<std::uint8_t> bytes = Build();
    WarnUnplacedPatterns();
    WarnUnheardPlacements();
    // Warnings were added step by step, with those for unplaced and unheard patterns last; sorting
    // puts them in the order of the source. Equal positions keep the order they were raised in.
    std::stable_sort(warnings_.begin(), warnings_.end(), [](const SongWarning& a, const SongWarning& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return bytes;
  }

 private:
  // The [[noreturn]] is relied on: Table, Array, String, Required, UnitNamed and ColumnNamed
  // return a value on success and simply end in Fail otherwise.
  [[noreturn]] void Fail(Position at, const std::string& message) const {
    throw SongError(path_, at.line, at.column, message);
  }
  [[noreturn]] void Fail(const toml::node& node, const std::string& message) const { Fail(At(node), message); }
  void Warn(Position at, const std::string& message) { warnings_.push_back({path_, at.line, at.column, message}); }

  // The song's tempo, which note values and beats in cells are timed at.
  UnitTempo tempo() const { return UnitTempo{static_cast<double>(plan_.tempo)}; }

  // Notes a value written in units or by name, with the byte it became and
  // what that byte gives, for `qelsong compile --explain`.
  void Explain(Position at, const Unit& u, const SongColumn& column, const std::string& token, std::uint8_t byte) {
    // Plain bytes need no explaining, so only tokens that IsUnitSpelling accepts in a column with
    // a range get a line. The range test has to precede DescribeByte, which is given
    // *column.range.
    if (column.note || column.range == nullptr || !IsUnitSpelling(token)) return;
    explanations_.emplace_back(at, path_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                                       u.name + "." + column.name + " " + Quoted(token) + " → " + std::to_string(byte) +
                                       " (" + DescribeByte(byte, *column.range, token, tempo()) + ")");
  }

  // Rejects a misspelt key instead of ignoring it, which would leave a setting silently at its
  // default. It stops at the first unknown key in the table's iteration order and lists the
  // allowed ones in the order the caller gave them.
  void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> allowed, const std::string& where) {
    for (auto&& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) != allowed.end()) continue;
      std::string list;
      for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      // A key's position is preferred because the typo is in the key. A source position without a
      // line and column tests false, and then the value's position stands in.
      const toml::source_position p = key.source().begin;
      Fail(p ? Position{static_cast<int>(p.line), static_cast<int>(p.column)} : At(value),
           "unknown key " + Quoted(key.str()) + " in " + where + "; expected one of: " + list);
    }
  }

  // Returns a reference into the parsed tree, as Array and String do, so the result is good for as
  // long as Run keeps root.
  const toml::table& Table(const toml::node& node, const std::string& what) {
    if (const toml::table* t = node.as_table()) return *t;
    Fail(node, "expected " + what + " as a table, found " + Kind(node));
  }

  const toml::array& Array(const toml::node& node, const std::string& what) {
    if (const toml::array* a = node.as_array()) return *a;
    Fail(node, "expected " + what + " as an array, found " + Kind(node));
  }

  // Accepts TOML integers only: 120.0 is a floating-point node and fails even though its value is
  // whole. Both bounds are inclusive, and callers lean on them when they cast the result to a
  // smaller type: a tempo of 300 fails here rather than wrapping to 44.
  std::int64_t Int(const toml::node& node, std::int64_t lo, std::int64_t hi, const std::string& what) {
    const toml::value<std::int64_t>* v = node.as_integer();
    if (v == nullptr || v->get() < lo || v->get() > hi) {
      Fail(node, "expected " + what + " as an integer " + std::to_string(lo) + ".." + std::to_string(hi) + ", found " +
                     (v == nullptr ? Kind(node) : std::to_string(v->get())));
    }
    return v->get();
  }

  const std::string& String(const toml::node& node, const std::string& what) {
    if (const toml::value<std::string>* v = node.as_string()) return v->get();
    Fail(node, "expected " + what + " as a string, found " + Kind(node));
  }

  // Checks the type and drops the text: the compiler has no use for tags beyond reporting a bad
  // one.
  void TagText(const toml::node& node, const std::string& what) {
    std::string text;
    if (!TagNodeText(node, &text))
      Fail(node, "expected " + what + " as a string, a whole number or a date, found " + Kind(node));
  }

  // A missing key has no position of its own, so the error points at the table that should hold
  // it.
  const toml::node& Required(const toml::table& table, std::string_view key, const std::string& where) {
    if (const toml::node* n = table.get(key)) return *n;
    Fail(table, where + " needs a " + Quoted(key) + " key");
  }

  // Finds a unit by its exact name and returns its index, the number the module uses. ReadUnits
  // allows at most 255 units, so the index is at most 254 and fits the bytes of routes and render
  // order.
  int UnitNamed(const toml::node& node, const std::string& what) {
    const std::string& name = String(node, what);
    for (std::size_t k = 0; k < units_.size(); ++k) {
      if (units_[k].name == name) return static_cast<int>(k);
    }
    std::vector<std::string> names;
    for (const Unit& u : units_) names.push_back(u.name);
    Fail(node, "no unit is named " + Quoted(name) + "; expected one of: " + JoinNames(names));
  }

  // ---- [song]

  void ReadHeader(const toml::table& root) {
    const toml::node* song = root.get("song");
    if (song == nullptr) Fail(Position{}, "expected a [song] table with tempo and lines_per_beat");
    const toml::table& t = Table(*song, "[song]");
    CheckKeys(t,
              {"tempo", "lines_per_beat", "length", "magic", "trailing_bytes", "title", "artist", "album", "date",
               "track", "genre", "comment"},
              "[song]");
    // The tags go to the rendered file, never into the module: checked here
    // so a mistake shows at compile time.
    for (const TagField& field : kTagFields) {
      if (const toml::node* n = t.get(field.key)) TagText(*n, field.key);
    }
    song_at_ = At(t);
    const toml::node& tempo = Required(t, "tempo", "[song]");
    // Stored before any unit is read, because ReadInit and later Resolve parse note values at this
    // tempo through tempo().
    plan_.tempo = static_cast<std::uint8_t>(Int(tempo, 1, 255, "tempo (beats per minute)"));
    plan_.lines_per_beat =
        static_cast<std::uint8_t>(Int(Required(t, "lines_per_beat", "[song]"), 1, 255, "lines_per_beat"));
    // The product is rows per minute, so 30 is a row of two seconds, which is 88,200 frames at
    // 44,100 a second; 29 would be longer and is refused. Both bytes are promoted to int, so the
    // largest product, 65,025, does not wrap.
    if (plan_.tempo * plan_.lines_per_beat < 30) {
      Fail(tempo, "tempo × lines_per_beat is " + std::to_string(plan_.tempo * plan_.lines_per_beat) +
                      "; expected at least 30, or a row would not fit 88,200 frames");
    }
    if (const toml::node* n = t.get("length")) {
      // The whole 32-bit range passes here, negative numbers included. When the key is absent
      // length_ stays empty and Build uses the longest unit instead.
      length_ = static_cast<std::int32_t>(Int(*n, INT32_MIN, INT32_MAX, "length (rows)"));
      length_at_ = At(*n);
    }
    if (const toml::node* n = t.get("magic")) {
      const toml::array& a = Array(*n, "magic (4 bytes)");
      if (a.size() != 4) Fail(*n, "expected magic as 4 bytes, found " + std::to_string(a.size()));
      // Written over the default in magic_; the size check above means all four bytes are replaced
      // or none.
      for (std::size_t i = 0; i < 4; ++i) magic_[i] = static_cast<std::uint8_t>(Int(*a.get(i), 0, 255, "a byte"));
    }
    if (const toml::node* n = t.get("trailing_bytes")) {
      for (const toml::node& b : Array(*n, "trailing_bytes")) {
        // Kept aside until Build appends them after the finished module.
        trailing_.push_back(static_cast<std::uint8_t>(Int(b, 0, 255, "a byte")));
      }
    }
  }

  // ---- [[unit]]

  void ReadUnits(const toml::table& root) {
    const toml::node* list = root.get("unit");
    if (list == nullptr) Fail(Position{}, "expected [[unit]] tables, one per unit; unit 0 is the mix");
    const toml::array& a = Array(*list, "[[unit]]");
    // The upper limit keeps every unit index within 0..254, so that it can be stored in a byte.
    if (a.empty() || a.size() > 255) {
      Fail(*list, "expected 1 to 255 [[unit]] tables, found " + std::to_string(a.size()));
    }
    for (const toml::node& n : a) ReadUnit(Table(n, "a [[unit]]"));
  }

  void ReadUnit(const toml::table& t) {
    Unit u;
    u.at = At(t);
    // The unit is pushed onto units_ only at the end of this method, so until then the size is its
    // own index: the first unit's errors say "[[unit]] 0".
    const std::string where = "[[unit]] " + std::to_string(units_.size());
    CheckKeys(t, {"name", "type", "voices", "active", "rows", "samples", "init"}, where);
    const toml::node& name = Required(t, "name", where);
    u.name = String(name, "the unit's name");
    // The test for an empty name comes first, since u.name[0] is read right after it. The casts to
    // unsigned char are needed because the ctype functions are undefined for negative chars, which
    // bytes of non-ASCII text can be.
    const bool identifier = !u.name.empty() && !std::isdigit(static_cast<unsigned char>(u.name[0])) &&
                            std::all_of(u.name.begin(), u.name.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!identifier) Fail(name, "expected a unit name of letters, digits and _, not starting with a digit");
    for (const Unit& other : units_) {
      if (other.name == u.name) Fail(name, "a second unit named " + Quoted(u.name) + "; names must differ");
    }
    const toml::node& type = Required(t, "type", where);
    if (type.is_string()) {
      // A type may be given by class name or by number. A negative result means no class has that
      // name, and the error then collects the class names by walking all 256 type bytes.
      const int byte = UnitTypeByName(type.as_string()->get());
      if (byte < 0) {
        std::vector<std::string> classes;
        for (int k = 0; k < 256; ++k) {
          const std::string_view c = UnitType(static_cast<std::uint8_t>(k)).class_name;
          if (!c.empty()) classes.emplace_back(c);
        }
        Fail(type, "unknown unit type " + Quoted(type.as_string()->get()) +
                       "; expected a type byte or one of: " + JoinNames(classes));
      }
      u.type = static_cast<std::uint8_t>(byte);
    } else {
      u.type = static_cast<std::uint8_t>(Int(type, 0, 255, "the unit type (a class name or type byte)"));
    }
    const UnitTypeInfo& info = UnitType(u.type);
    // The master track's block has no voice count or active rows, and a type
    // without a class has no block at all.
    for (std::string_view key : {"voices", "active", "rows", "init"}) {
      // Only keys that are present are tested, so a type without a class is accepted as long as it
      // leaves out these four. The samples key has its own test below, by the type's sample_bank
      // trait.
      const toml::node* n = t.get(key);
      if (n == nullptr) continue;
      if (info.kind == UnitKind::kNone) {
        Fail(*n, TypeName(u.type) + " has no class and no block; expected no " + std::string(key) + " for it");
      }
      if (info.kind == UnitKind::kMasterTrack && (key == "voices" || key == "active")) {
        Fail(*n, "a MasterTrack has no " + std::string(key) + "; expected only name, type, rows and init");
      }
    }
    // The voice count must be final before SongColumns is called below, as it decides how many
    // note columns there are: a voiced type with one note column and 3 voices gets note, note.1
    // and note.2.
    u.voices = DefaultVoices(u.type);
    if (const toml::node* n = t.get("voices")) {
      // A negative max_voices sets no limit of its own; 255 is then the most that the byte in
      // UnitPlan can hold.
      const int most = info.max_voices >= 0 ? info.max_voices : 255;
      u.voices = static_cast<int>(Int(*n, 0, most, "voices"));
    }
    if (const toml::node* n = t.get("active")) {
      const toml::array& a = Array(*n, "active = [first row, last row]");
      if (a.size() != 2)
        Fail(*n, "expected active = [first row, last row], found " + std::to_string(a.size()) + " values");
      u.first_active = static_cast<std::uint16_t>(Int(*a.get(0), 0, kMaxRows, "the first active row"));
      u.last_active = static_cast<std::uint16_t>(Int(*a.get(1), 0, kMaxRows, "the last active row"));
    }
    // Without this key rows stays -1 and the grid grows with the placements. With it, the number
    // is both a limit that Place enforces and a length that Build pads up to; 0 is allowed.
    if (const toml::node* n = t.get("rows")) u.rows = static_cast<int>(Int(*n, 0, kMaxRows, "rows"));
    u.columns = SongColumns(u.type, u.voices);
    if (const toml::node* n = t.get("samples")) {
      if (!info.traits.sample_bank) Fail(*n, "samples belong to a Sampler; this unit is " + TypeName(u.type));
      const toml::array& a = Array(*n, "samples");
      if (a.size() > static_cast<std::size_t>(kMaxSlots)) Fail(*n, "expected at most 10 samples");
      // One flag per slot, shared by the ReadSample calls for this unit. Since n samples may only
      // use slots 0..n-1 and none twice, passing all the checks means that every slot is filled.
      std::vector<bool> used(a.size(), false);
      for (std::size_t i = 0; i < a.size(); ++i) {
        u.samples.push_back(
            ReadSample(Table(*a.get(i), "a sample"), static_cast<int>(i), static_cast<int>(a.size()), used));
      }
    }
    // Comes after columns and rows are set, because ReadInit looks up the columns and refuses a
    // unit with no rows.
    if (const toml::node* n = t.get("init")) ReadInit(Table(*n, "[unit.init]"), u);
    units_.push_back(std::move(u));
  }

  // [unit.init]: cells of row 0 by column name, written before any pattern.
  void ReadInit(const toml::table& init, Unit& u) {
    if (u.rows == 0) Fail(init, "unit " + Quoted(u.name) + " has rows = 0, so it has no row 0 to init");
    // Creates row 0 with each column's initial value, so a column that init leaves out keeps its
    // default. A pattern placed at row 0 later overwrites whatever cells it sets.
    GrowTo(u, 1);
    for (auto&& [key, value] : init) {
      const int c = ColumnNamed(u, key.str(), At(value));
      const SongColumn& column = u.columns[static_cast<std::size_t>(c)];
      std::optional<std::uint8_t> cell;
      const auto* text = value.as_string();
      // Says whether a string may go to ParseCell: any string for a note column, but for other
      // columns only one that reads as units or a name. A parameter is written as a bare integer,
      // so a string that is neither is refused with the message below.
      const bool spelled = text != nullptr && (column.note || (column.range != nullptr && IsUnitSpelling(text->get())));
      if (value.is_integer()) {
        cell = static_cast<std::uint8_t>(Int(value, 0, 255, column.name));
      } else if (!spelled) {
        // One message for every value that is not a byte: a fraction, a
        // quoted number, a boolean.
        std::string found = Kind(value);
        if (const auto* f = value.as_floating_point()) found = Format(f->get());
        if (text != nullptr) found = "the string " + Quoted(text->get());
        const std::string other = column.note ? " or a note such as \"C-4\""
                                  : column.range != nullptr && ColumnQuantity(*column.range) != Quantity::kNone
                                      ? " or a quoted value such as " + Quoted(UnitExample(*column.range))
                                      : "";
        Fail(value, "expected " + column.name + " as an integer 0..255" + other + ", found " + found);
      } else {
        std::string error;
        if (!ParseCell(text->get(), column, &cell, &error, tempo())) Fail(value, error);
        // A cell of dots parses without error but yields no byte. In a grid that means "leave it
        // alone"; in init there is nothing to leave, so it is refused before *cell is read.
        if (!cell)
          Fail(value, "init sets cells; expected a value for " + column.name + ", not \"" + text->get() + "\"");
        Explain(At(value), u, column, text->get(), *cell);
      }
      u.cells[0][static_cast<std::size_t>(c)] = *cell;
    }
  }

  // The index of a unit's column; `note.0` is read as `note`.
  int ColumnNamed(const Unit& u, std::string_view word, Position at) {
    std::string name(word);
    // Only the lookup uses the shortened name; the error quotes the word as it was written.
    // "note.0" loses its last two characters and becomes "note", while "note.10" does not end in
    // ".0" and is kept.
    if (name.ends_with(".0")) name.resize(name.size() - 2);
    for (std::size_t c = 0; c < u.columns.size(); ++c) {
      if (u.columns[c].name == name) return static_cast<int>(c);
    }
    std::vector<std::string> names;
    for (const SongColumn& c : u.columns) names.push_back(c.name);
    Fail(at, "unit " + Quoted(u.name) + " (" + TypeAndVoices(u) + ") has no column " + Quoted(word) +
                 "; expected one of: " + (names.empty() ? "(none)" : JoinNames(names)));
  }

  // "UnisonSynth, 1 voice", "WavetableSynth, 4 voices"; the type alone when
  // it has no note columns or they do not repeat per voice.
  static std::string TypeAndVoices(const Unit& u) {
    const UnitTypeInfo& info = UnitType(u.type);
    if (!info.voiced || info.note_columns == 0) return TypeName(u.type);
    return TypeName(u.type) + ", " + std::to_string(u.voices) + (u.voices == 1 ? " voice" : " voices") +
           (u.voices == 0 ? ", so no note columns" : "");
  }

  static std::string TypeName(std::uint8_t type) {
    const std::string_view c = UnitType(type).class_name;
    return c.empty() ? "type " + std::to_string(type) : std::string(c);
  }

  // A sample: `wav` names a sound file of any common format (through
  // libsndfile: 16 or 24 bits, floats, FLAC, AIFF; several channels folded to
  // one with a note) that is encoded here, at `rate` through libsoxr,
  // `encoded` a WAV whose fmt and data chunks go into the module as they stand
  // (what the decompiler writes, so a module's bytes survive a round trip).
  SamplePlan ReadSample(const toml::table& t, int index, int count, std::vector<bool>& used) {
    CheckKeys(t, {"wav", "encoded", "slot", "rate", "decoded_size"}, "a sample");
    SamplePlan s;
    const toml::node* slot = t.get("slot");
    // Without a slot key a sample takes its place in the list. The two ways can collide: if the
    // first of three samples says slot = 1 and the second says nothing, the second also asks for
    // slot 1 and fails below.
    s.slot = static_cast<std::uint8_t>(slot == nullptr ? index : Int(*slot, 0, count - 1, "the sample slot"));
    if (used[s.slot]) {
      Fail(slot != nullptr ? *slot : static_cast<const toml::node&>(t),
           "slot " + std::to_string(s.slot) + " is filled twice; a bank of " + std::to_string(count) +
               " samples fills slots 0.." + std::to_string(count - 1) + " once each");
    }
    used[s.slot] = true;
    const toml::node* pcm_node = t.get("wav");
    const toml::node* encoded_node = t.get("encoded");
    // True when both keys are missing and when both are present, so exactly one of them gets past
    // this test.
    if ((pcm_node == nullptr) == (encoded_node == nullptr)) {
      Fail(t,
           "expected a sample to name either wav = \"file.wav\" (PCM, encoded here) or encoded = \"file.wav\" "
           "(kept as it stands)");
    }
    const toml::node& file_node = pcm_node != nullptr ? *pcm_node : *encoded_node;
    const std::string& relative = String(file_node, "the sample's WAV path");
    // A leading slash marks an absolute path; anything else is taken from the song's directory, so
    // a song compiles the same from any working directory that its own path resolves from.
    const std::string file = !relative.empty() && relative[0] == '/' ? relative : dir_ + relative;
    std::string error;
    const toml::node* rate = t.get("rate");
    const toml::node* decoded = t.get("decoded_size");
    WavSample wav;
    if (pcm_node != nullptr) {
      // Zero stands for "no rate asked for"; it cannot be written in the song, where the range
      // starts at 1.
      const std::uint32_t to_rate =
          rate == nullptr ? 0 : static_cast<std::uint32_t>(Int(*rate, 1, 1000000, "rate (frames per second)"));
      PcmSample pcm;
      if (!ReadPcmSample(file, to_rate, &pcm, &error)) Fail(file_node, file + ": " + error);
      if (pcm.channels > 1) {
        notes_.push_back(file + ": " + std::to_string(pcm.channels) +
                         " channels folded to one, their mean (a sample plays in mono)");
      }
      s.source_format = GsmSourceFormat(pcm.rate);
      s.data = EncodeGsmWav49(pcm.samples);
      // The size in bytes of the decoded 16-bit samples: whole blocks times samples per block
      // times 2. The division comes first so that only complete blocks count. With WAV49's blocks
      // of 65 bytes for 320 samples, 650 bytes of data give 10 × 320 × 2 = 6,400.
      s.decoded_size = static_cast<std::int32_t>(s.data.size() / kGsmBlockBytes * kGsmBlockSamples * 2);
    } else {
      if (rate != nullptr) Fail(*rate, "an encoded sample is taken as it stands; expected no rate for it");
      std::vector<std::uint8_t> bytes;
      if (!ReadWholeFile(file, &bytes, &error)) Fail(file_node, file + ": " + error);
      if (!ParseWav(bytes, &wav, &error)) Fail(file_node, file + ": " + error);
      // The copy below writes all of wav.fmt into the fixed-size source_format without looking at
      // its size, so any other length has to be stopped here.
      if (wav.fmt.size() != 20) {
        Fail(file_node, file +
                            ": an encoded sample needs a 20-byte fmt chunk (format record and 2 bytes of "
                            "format data); found " +
                            std::to_string(wav.fmt.size()));
      }
      // The fact chunk holds the number of decoded samples. Without it the decoded size has no
      // source but the song's own key.
      if (!wav.has_fact && decoded == nullptr) {
        Fail(file_node, file + ": an encoded sample without a fact chunk needs decoded_size");
      }
      std::copy(wav.fmt.begin(), wav.fmt.end(), s.source_format.begin());
      s.data = wav.data;
      // Two bytes per sample, worked out in 64 bits and capped before the cast. A fact count of
      // 1,073,741,824 would give 2,147,483,648, one more than an int32 holds, and becomes
      // 2,147,483,647.
      s.decoded_size = static_cast<std::int32_t>(std::min<std::uint64_t>(2ull * wav.fact_samples, INT32_MAX));
    }
    // An explicit decoded_size wins over the computed one, for encoded samples and for those
    // encoded here.
    if (decoded != nullptr)
      s.decoded_size = static_cast<std::int32_t>(Int(*decoded, 0, INT32_MAX, "decoded_size (bytes)"));
    return s;
  }

  // ---- routes and render order

  void ReadRoutes() {
    const toml::node* list = routing_ != nullptr ? routing_->get("routes") : nullptr;
    if (list == nullptr) return;
    const toml::array& a = Array(*list, "routes");
    if (a.size() > 255) Fail(*list, "expected at most 255 routes, found " + std::to_string(a.size()));
    for (const toml::node& n : a) {
      const toml::table& t = Table(n, "a route { from = \"unit\", to = \"unit\", amount = 0..255 }");
      CheckKeys(t, {"from", "to", "amount"}, "a route");
      RoutePlan r;
      r.source = static_cast<std::uint8_t>(UnitNamed(Required(t, "from", "a route"), "the route's source unit"));
      r.destination =
          static_cast<std::uint8_t>(UnitNamed(Required(t, "to", "a route"), "the route's destination unit"));
      // Without an amount the route keeps the default that RoutePlan gives it.
      if (const toml::node* amount = t.get("amount"))
        r.amount = static_cast<std::uint8_t>(Int(*amount, 0, 255, "amount"));
      // routes and route_at_ grow together, so index k means the same route in both.
      // FailAtClosingRoute depends on this to turn a route's index into a position.
      plan_.routes.push_back(r);
      route_at_.push_back(At(t));
    }
    routes_at_ = At(*list);
  }

  void ReadRenderOrder() {
    const int n = static_cast<int>(units_.size());
    if (const toml::node* list = routing_ != nullptr ? routing_->get("render_order") : nullptr) {
      // A module's order has one entry per unit, and any entry may name any
      // unit: a unit named twice renders twice in a row, one left out never
      // renders. The source says the same, so every module can be written.
      const toml::array& a = Array(*list, "render_order");
      if (static_cast<int>(a.size()) != n) {
        Fail(*list, "render_order has " + std::to_string(a.size()) + (a.size() == 1 ? " entry" : " entries") +
                        "; expected one per unit (" + std::to_string(n) + ")");
      }
      for (const toml::node& entry : a) {
        plan_.render_order.push_back(static_cast<std::uint8_t>(UnitNamed(entry, "a unit in render_order")));
      }
      // A written order is taken as it is and no order is derived, so routes that form a cycle are
      // accepted when the song spells out its render_order.
      return;
    }
    std::vector<int> cycle;
    const auto order = DeriveRenderOrder(n, plan_.routes, &cycle);
    if (!order) FailAtClosingRoute(cycle);
    plan_.render_order = *order;
  }

  // Points at the first route in list order that completes a cycle (the one
  // to drop or reverse), with the cycle it closes spelled out by unit names.
  [[noreturn]] void FailAtClosingRoute(const std::vector<int>& units_left) {
    // The search runs again here because DeriveRenderOrder reports just the units left over, not
    // which route is to blame. With routes a to b, b to c and c to a, the third closes the cycle,
    // its units come as c, a, b, and the message reads "c -> a -> b -> c".
    const ClosedCycle closed = FindClosingRoute(static_cast<int>(units_.size()), plan_.routes);
    std::string path;
    for (int k : closed.units) path += units_[static_cast<std::size_t>(k)].name + " -> ";
    // Falls back to the leftover units and the position of the routes list when no single route
    // was found. It must come before the lines below, which take the first of closed.units and use
    // the route as an index.
    if (closed.route < 0) {
      std::vector<std::string> names;
      for (int k : units_left) names.push_back(units_[static_cast<std::size_t>(k)].name);
      Fail(routes_at_, "the routes form a cycle, so no render order follows from them (units left: " +
                           JoinNames(names) + "); expected render_order written out");
    }
    path += units_[static_cast<std::size_t>(closed.units.front())].name;
    Fail(route_at_[static_cast<std::size_t>(closed.route)],
         "this route closes the cycle " + path +
             ", so no render order follows from the routes; expected render_order written out, or this route removed");
  }

  // ---- patterns

  // Where the text of a string value starts: just past its opening quote(s),
  // and past the newline a multi-line string trims after them.
  Position TextStart(const toml::node& node) const {
    const Position p = At(node);
    std::size_t offset = line_starts_[static_cast<std::size_t>(p.line - 1)] + static_cast<std::size_t>(p.column - 1);
    // substr throws when its start lies past the end, hence the min.
    const std::string_view rest = source_.substr(std::min(offset, source_.size()));
    if (rest.starts_with("'''") || rest.starts_with("\"\"\"")) {
      offset += 3;
      if (source_.substr(offset).starts_with("\n")) return {p.line + 1, 1};
      if (source_.substr(offset).starts_with("\r\n")) return {p.line + 1, 1};
      return {p.line, p.column + 3};
    }
    return {p.line, p.column + 1};
  }

  void ReadPatterns(const toml::table& root) {
    const toml::node* node = root.get("pattern");
    if (node == nullptr) return;
    for (auto&& [key, value] : Table(*node, "[pattern.NAME]")) {
      const std::string where = "[pattern." + std::string(key.str()) + "]";
      const toml::table& t = Table(value, where);
      CheckKeys(t, {"unit", "length", "grid"}, where);
      Pattern p;
      p.name = std::string(key.str());
      p.at = At(t);
      if (const toml::node* u = t.get("unit")) p.unit = UnitNamed(*u, "the pattern's unit");
      const toml::node& grid = Required(t, "grid", where);
      ReadGrid(grid, String(grid, "the grid"), p);
      // The default length is the number of rows written. The length key may raise it but not
      // lower it, as the grid's row count is the lower bound given to Int.
      p.length = static_cast<int>(p.rows.size());
      if (const toml::node* length = t.get("length")) {
        p.length = static_cast<int>(Int(*length, static_cast<std::int64_t>(p.rows.size()), kMaxRows,
                                        "length (at least the grid's " + std::to_string(p.rows.size()) + " rows)"));
      }
      // Keeps every pattern at least one row long. ReadArrangement depends on that: each placed
      // pattern then moves its cursor forward.
      if (p.length == 0) Fail(grid, "the pattern has no rows; expected rows below the header line, or a length");
      // The key is copied from p.name before p is moved from, because the map's pair builds its
      // first member before its second.
      patterns_.emplace(p.name, std::move(p));
    }
  }

  // A grid: its first line names the columns, every further line is one row.
  // Blank lines and words from a '#' to the end of the line are comments.
  void ReadGrid(const toml::node& node, const std::string& text, Pattern& p) {
    const Position start = TextStart(node);
    std::size_t begin = 0;
    // The <= lets a last line without a newline through and gives an empty text one pass. For
    // "note\nC-4", of size 8, begin takes the values 0 and 5 and then 9, which ends the loop.
    for (int line = 0; begin <= text.size(); ++line) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      std::vector<Token> words;
      for (std::size_t i = begin; i < end;) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
          ++i;
          continue;
        }
        // Tested only where a word starts, so the sharp sign in "F#3" stays part of the note,
        // while "# verse" opens a comment.
        if (text[i] == '#') break;
        std::size_t j = i;
        while (j < end && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        // Only the first line can share its line with the opening quote, so only there does the
        // text's own start column count; later lines start at column 1.
        const int column = static_cast<int>(i - begin) + (line == 0 ? start.column : 1);
        words.push_back({text.substr(i, j - i), {start.line + line, column}});
        i = j;
      }
      // Blank and comment lines add no row, though the line counter still advances, so later
      // tokens keep their true positions.
      if (!words.empty()) {
        if (p.header.empty()) {
          p.header = std::move(words);
          for (std::size_t a = 0; a < p.header.size(); ++a) {
            for (std::size_t b = 0; b < a; ++b) {
              if (p.header[a].text == p.header[b].text)
                Fail(p.header[a].at, "column " + Quoted(p.header[a].text) + " is named twice");
            }
          }
        } else {
          // Too many cells is an error, but a row may have fewer than the header names; the
          // columns it does not reach are left alone, as if they held dots.
          if (words.size() > p.header.size()) {
            Fail(words[p.header.size()].at, "a row of " + std::to_string(words.size()) + " cells; the header names " +
                                                std::to_string(p.header.size()) + " columns");
          }
          p.rows.push_back(std::move(words));
        }
      }
      begin = end + 1;
    }
    if (p.header.empty()) Fail(node, "an empty grid; expected a header line of column names, then the rows");
  }

  // A pattern's cells for one unit: nullopt where the pattern leaves a cell.
  using Cells = std::vector<std::vector<std::optional<std::uint8_t>>>;
  // A pattern's grid matched to one unit, with all three members using the same index c for a
  // column. Place depends on every row being as wide as columns.
  struct Resolved {
    // The unit column of each header word, then of each further voice a
    // chord cell spreads into.
    std::vector<int> columns;
    Cells cells;
    std::vector<std::vector<Position>> at;  // of the token each cell came from
  };

  // Parses a pattern once for each unit it is placed on and keeps the result, so repeats cost
  // nothing more and --explain shows a cell once per unit, not once per repeat. The returned
  // reference stays good while others are added, as std::map does not move its elements. Errors in
  // cells surface here, when a pattern is first placed on a unit.
  const Resolved& Resolve(const Pattern& p, int unit_index) {
    const auto key = std::make_pair(p.name, unit_index);
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    const Unit& u = units_[static_cast<std::size_t>(unit_index)];
    Resolved r;
    for (const Token& word : p.header) r.columns.push_back(ColumnNamed(u, word.text, word.at));
    for (const std::vector<Token>& row : p.rows) {
      r.cells.emplace_back(r.columns.size());
      r.at.emplace_back(r.columns.size());
      // Chords wait until the row's plain cells are parsed. SpreadChord can then see a note that
      // stands to the right of the chord and report the clash, whatever the order of the columns.
      std::vector<std::size_t> chords;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const SongColumn& column = u.columns[static_cast<std::size_t>(r.columns[c])];
        r.at.back()[c] = row[c].at;
        if (column.note && IsChordToken(row[c].text)) {
          chords.push_back(c);
          continue;
        }
        std::string error;
        std::optional<std::uint8_t>& cell = r.cells.back()[c];
        if (!ParseCell(row[c].text, column, &cell, &error, tempo())) Fail(row[c].at, error);
        if (cell) Explain(row[c].at, u, column, row[c].text, *cell);
      }
      // The column is passed by value, which matters because SpreadChord may append to r.columns
      // and move its storage.
      for (const std::size_t c : chords) SpreadChord(u, row[c], r.columns[c], r);
    }
    // A chord can add a column halfway through the grid, which leaves the rows before it too
    // narrow. Widening them with empty cells lets Place read every column of every row.
    for (auto& cells : r.cells) cells.resize(r.columns.size());
    for (auto& at : r.at) at.resize(r.columns.size());
    return resolved_.emplace(key, std::move(r)).first->second;
  }

  // A chord cell in a voice's note column: its notes, lowest first, into that
  // voice's column and the same column of the voices after it. A voice past
  // the chord's notes is left as it is.
  void SpreadChord(const Unit& u, const Token& token, int column, Resolved& r) {
    const UnitTypeInfo& info = UnitType(u.type);
    if (!info.voiced) {
      Fail(token.at, Quoted(token.text) + ": unit " + Quoted(u.name) + " (" + TypeName(u.type) +
                         ") plays one note at a time; a chord needs a type with voices (" + VoicedTypes() + ")");
    }
    std::vector<std::uint8_t> notes;
    std::string error;
    if (!ParseChord(token.text, &notes, &error)) Fail(token.at, error);
    // A unit's columns are its parameters, then one group of note columns per voice. With 10
    // parameters and 2 note columns, column 13 has offset 3 and so belongs to voice 1, and a
    // three-note chord there needs voices 1 to 3, four in all.
    const int offset = column - info.parameter_columns;
    const int voice = offset / info.note_columns;
    const int needed = voice + static_cast<int>(notes.size());
    if (needed > u.voices) {
      std::string spelled;
      for (const std::uint8_t n : notes) spelled += (spelled.empty() ? "" : " ") + NoteName(n);
      Fail(token.at, Quoted(token.text) + " is " + std::to_string(notes.size()) + " notes (" + spelled +
                         ") for voices " + std::to_string(voice) + ".." + std::to_string(needed - 1) + ", and unit " +
                         Quoted(u.name) + " (" + TypeAndVoices(u) +
                         ") has too few; expected voices = " + std::to_string(needed) + " or more");
    }
    for (std::size_t k = 0; k < notes.size(); ++k) {
      // One voice further on is note_columns further right, so every note lands in the same kind
      // of column: from column 10 with a stride of 2, three notes go to 10, 12 and 14. The check
      // on needed keeps the target inside the unit's columns.
      const int target = column + static_cast<int>(k) * info.note_columns;
      const auto c =
          static_cast<std::size_t>(std::find(r.columns.begin(), r.columns.end(), target) - r.columns.begin());
      // The header need not name the other voices' columns. One that is missing is added at the
      // end of r.columns, which is the index c already holds.
      if (c == r.columns.size()) r.columns.push_back(target);
      std::vector<std::optional<std::uint8_t>>& cells = r.cells.back();
      std::vector<Position>& at = r.at.back();
      cells.resize(r.columns.size());
      at.resize(r.columns.size());
      // Set by a plain cell of this row or by an earlier chord in it. A cell of dots is still
      // empty at this point and may be filled.
      if (cells[c]) {
        Fail(token.at, Quoted(token.text) + " plays " + NoteName(notes[k]) + " in column " +
                           u.columns[static_cast<std::size_t>(target)].name +
                           ", which this row sets too; expected `..` there");
      }
      cells[c] = notes[k];
      at[c] = token.at;
    }
    ExplainChord(u, token, column, notes, info.note_columns);
  }

  // For --explain: "song.toml:14:1: pad.note "Am:3" → A-3 C-4 E-4 in note, note.1, note.2".
  void ExplainChord(const Unit& u, const Token& token, int column, const std::vector<std::uint8_t>& notes, int stride) {
    std::string spelled;
    std::string columns;
    for (std::size_t k = 0; k < notes.size(); ++k) {
      spelled += (k == 0 ? "" : " ") + NoteName(notes[k]);
      columns += (k == 0 ? "" : ", ") + u.columns[static_cast<std::size_t>(column + static_cast<int>(k) * stride)].name;
    }
    explanations_.emplace_back(token.at, path_ + ":" + std::to_string(token.at.line) + ":" +
                                             std::to_string(token.at.column) + ": " + u.name + "." +
                                             u.columns[static_cast<std::size_t>(column)].name + " " +
                                             Quoted(token.text) + " → " + spelled + " in " + columns);
  }

  static std::string VoicedTypes() {
    std::vector<std::string> names;
    for (int k = 0; k < 256; ++k) {
      const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(k));
      if (info.kind == UnitKind::kInstrument && info.voiced) names.emplace_back(info.class_name);
    }
    return JoinNames(names);
  }

  // ---- arrangement

  void ReadArrangement(const toml::table& root) {
    const toml::node* node = root.get("arrangement");
    if (node == nullptr) return;
    const toml::table& arrangement = Table(*node, "[arrangement]");
    CheckKeys(arrangement, {"play"}, "[arrangement]");
    const toml::node* list = arrangement.get("play");
    if (list == nullptr) return;
    for (const toml::node& n : Array(*list, "play")) {
      const toml::table& t = Table(n, "a placement { at = row, pattern = \"NAME\", repeat = n }");
      CheckKeys(t, {"at", "pattern", "repeat", "unit", "transpose"}, "a placement");
      const toml::node& at = Required(t, "at", "a placement");
      const int row = static_cast<int>(Int(at, 0, kMaxRows, "at (a row)"));
      const int repeat = t.get("repeat") ? static_cast<int>(Int(*t.get("repeat"), 1, kMaxRows, "repeat")) : 1;
      // Each pattern with the node that named it, so an error can point at the name in the list.
      // The pointers hold because no pattern is added to the map after ReadPatterns.
      std::vector<std::pair<const Pattern*, const toml::node*>> sequence;
      const toml::node& names = Required(t, "pattern", "a placement");
      auto add = [&](const toml::node& name) {
        const std::string& s = String(name, "a pattern name");
        const auto it = patterns_.find(s);
        if (it == patterns_.end())
          Fail(name, "no pattern is named " + Quoted(s) + "; expected a [pattern." + s + "] table");
        sequence.emplace_back(&it->second, &name);
      };
      if (const toml::array* a = names.as_array()) {
        if (a->empty()) Fail(names, "expected at least one pattern name");
        for (const toml::node& name : *a) add(name);
      } else {
        add(names);
      }
      WarnShortPatterns(sequence, row, repeat);
      const toml::node* unit = t.get("unit");
      // -1 means that the placement names no unit and each pattern uses its own; a unit named here
      // overrides the patterns' for the whole sequence.
      const int unit_override = unit != nullptr ? UnitNamed(*unit, "the placement's unit") : -1;
      // The named notes span 120 semitones, so no larger move keeps one.
      const toml::node* transpose = t.get("transpose");
      // Only checks the value, and its result is dropped. Place reads the node again and
      // dereferences as_integer() without a test, which this line makes valid.
      if (transpose != nullptr) Int(*transpose, -119, 119, "transpose (semitones)");
      // The row at which the next pattern starts. At row 16, with patterns of 8 and 4 rows and
      // repeat = 2, the starts are 16, 24, 28 and 36. Place throws once a pattern would end past
      // row 65,535, so a large repeat stops there and cannot overflow the cursor.
      int cursor = row;
      for (int r = 0; r < repeat; ++r) {
        for (const auto& [pattern, name] : sequence) {
          const int target = unit_override >= 0 ? unit_override : pattern->unit;
          if (target < 0)
            Fail(*name, "pattern " + Quoted(pattern->name) +
                            " names no unit; expected unit = \"...\" in the placement or the pattern");
          Place(*pattern, target, cursor, at, transpose);
          placed_.insert(pattern->name);
          // Recorded for the warnings. All patterns of one play entry share the number in
          // placements_, which goes up after the entry, so its spans lie next to each other with
          // rising rows.
          spans_.push_back({At(at), placements_, pattern->name, target, cursor});
          cursor += pattern->length;
        }
      }
      ++placements_;
    }
  }

  // A sequence plays each pattern for its length and the next right after
  // it, so patterns of a row or two, written as one chord or hit each, land
  // on consecutive rows rather than a beat or a bar apart. A single pattern
  // repeated is left alone (a one-row pattern on every row is a roll), and so
  // is a short one that nothing follows.
  void WarnShortPatterns(const std::vector<std::pair<const Pattern*, const toml::node*>>& sequence, int row,
                         int repeat) {
    if (sequence.size() < 2) return;
    const int beat = plan_.lines_per_beat;
    std::vector<std::string> shorts;
    std::vector<std::string> starts;
    const toml::node* first = nullptr;
    bool pushes_another = false;
    int cursor = row;
    for (std::size_t k = 0; k < sequence.size(); ++k) {
      const Pattern& pattern = *sequence[k].first;
      if (pattern.length < beat) {
        if (first == nullptr) first = sequence[k].second;
        shorts.push_back(Quoted(pattern.name));
        // Rows of the first pass only; repeats are not listed.
        starts.push_back(std::to_string(cursor));
        // A short pattern matters only if something follows it: a later one in the sequence, or
        // the sequence's own start when it repeats. With repeat = 1, a short pattern in last place
        // does not raise the warning by itself.
        pushes_another = pushes_another || k + 1 < sequence.size() || repeat > 1;
      }
      cursor += pattern.length;
    }
    if (!pushes_another) return;
    const bool one = shorts.size() == 1;
    Warn(At(*first), std::string(one ? "pattern " : "patterns ") + JoinNames(shorts) + " in this sequence " +
                         (one ? "is" : "are") + " shorter than a beat (" + std::to_string(beat) + " rows), so " +
                         (one ? "it starts at row " : "they start at rows ") + JoinNames(starts) +
                         "; a pattern's length sets where the next one starts (length = " + std::to_string(4 * beat) +
                         " is a bar of 4 beats)");
  }

  // One pattern instance that a placement writes.
  struct Span {
    Position at;  // of the placement's `at`
    int placement;
    std::string pattern;
    int unit;
    int first_row;
  };

  void WarnUnplacedPatterns() {
    for (const auto& [name, pattern] : patterns_) {
      if (placed_.count(name) == 0) {
        Warn(pattern.at, "pattern " + Quoted(name) + " is never placed; expected it in [arrangement] play");
      }
    }
  }

  // A unit's row k is read at the start of song row k, only while k is below
  // the song's length, and an instrument sounds in that row only while k + 1
  // (the row position the active rows count) is at most its last active row.
  // A placement's pattern instance that starts past either writes nothing
  // anyone hears; the first such instance of each placement is said.
  //
  // A song cut short on purpose by its `length` would say so for every
  // placement after the cut: past a few, one warning at `length` says it.
  void WarnUnheardPlacements() {
    constexpr std::size_t kMostPastTheEnd = 3;
    // Without a length key this is the row count of the longest unit, and since Place grows a unit
    // to the end of each pattern, all the placements then start before it.
    const std::int64_t length = plan_.song_length;
    std::vector<const Span*> past_the_end;
    int reported = -1;
    for (const Span& s : spans_) {
      // Spans of one placement are adjacent, so remembering the last number reported is enough to
      // keep it to one warning each.
      if (s.placement == reported) continue;
      const Unit& u = units_[static_cast<std::size_t>(s.unit)];
      const bool instrument = UnitType(u.type).kind == UnitKind::kInstrument;
      std::string why;
      if (s.first_row >= length) {
        past_the_end.push_back(&s);
        why = "the song is " + std::to_string(length) + (length == 1 ? " row" : " rows") + " long";
      } else if (instrument && s.first_row + 1 > u.last_active) {
        // With last_active = 16, a pattern at row 15 is at position 16 and still heard, while one
        // at row 16 is at position 17 and gets the warning.
        why = "unit " + Quoted(u.name) + " is active up to row " + std::to_string(u.last_active);
      } else {
        continue;
      }
      reported = s.placement;
      // When the song sets its length these are held back until their number is known; up to three
      // are then reported one by one, more as a single warning at the length key.
      if (s.first_row >= length && length_at_) continue;
      WarnUnheard(s, why);
    }
    if (!length_at_ || past_the_end.empty()) return;
    if (past_the_end.size() <= kMostPastTheEnd) {
      for (const Span* s : past_the_end) {
        WarnUnheard(*s, "the song is " + std::to_string(length) + (length == 1 ? " row" : " rows") + " long");
      }
      return;
    }
    const Span& first = *past_the_end.front();
    Warn(*length_at_, "length = " + std::to_string(length) + " ends the song before " +
                          std::to_string(past_the_end.size()) + " placements start, the first at " +
                          std::to_string(first.at.line) + ":" + std::to_string(first.at.column) + " (pattern " +
                          Quoted(first.pattern) + " at row " + std::to_string(first.first_row) +
                          "); they write nothing the song plays");
  }

  void WarnUnheard(const Span& s, const std::string& why) {
    // If the placement's first pattern is heard and a later one is not, the text adds that the
    // rest are unheard as well. Comparing rows is enough, as they rise within a placement.
    const bool first = s.first_row == spans_[FirstSpanOf(s.placement)].first_row;
    Warn(s.at, "pattern " + Quoted(s.pattern) + " placed at row " + std::to_string(s.first_row) +
                   " writes nothing the song plays: " + why +
                   (first ? "" : " (this placement's patterns from that row on are never heard)"));
  }

  std::size_t FirstSpanOf(int placement) const {
    // Has no end test: the placement must have a span. It is called with the number of an existing
    // one.
    std::size_t k = 0;
    while (spans_[k].placement != placement) ++k;
    return k;
  }

  void Place(const Pattern& p, int unit_index, int row, const toml::node& at, const toml::node* transpose) {
    Unit& u = units_[static_cast<std::size_t>(unit_index)];
    const int semitones = transpose != nullptr ? static_cast<int>(transpose->as_integer()->get()) : 0;
    const Resolved& r = Resolve(p, unit_index);
    const int end = row + p.length;
    // A unit with a rows key is limited to that many, any other to the overall maximum. For rows =
    // 64, a pattern of 8 rows at row 60 ends at 68 and fails, even if its last rows are empty.
    const int limit = u.rows >= 0 ? u.rows : kMaxRows;
    if (end > limit) {
      Fail(at, "pattern " + Quoted(p.name) + " placed at row " + std::to_string(row) + " ends at row " +
                   std::to_string(end) + ", past the " + std::to_string(limit) + " rows of unit " + Quoted(u.name));
    }
    // Grows to the pattern's full length, not just to its written rows, so empty rows at the end
    // count towards the length of the song.
    GrowTo(u, end);
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      std::vector<std::uint8_t>& cells = u.cells[static_cast<std::size_t>(row) + i];
      for (std::size_t c = 0; c < r.columns.size(); ++c) {
        // An empty cell leaves what is there: the default, the idle value or the byte of an
        // earlier placement. Where two placements set the same cell, the one later in the play
        // list wins.
        if (!r.cells[i][c]) continue;
        const auto column = static_cast<std::size_t>(r.columns[c]);
        // A copy, because r is the cached result shared by all placements of this pattern on this
        // unit. Transposing in place would carry over to the next one.
        std::uint8_t byte = *r.cells[i][c];
        // Only notes move: no event (0) and note off (255) stay as they are.
        if (semitones != 0 && u.columns[column].note && byte != 0 && byte != 255) {
          byte = Transposed(byte, semitones, *transpose, p, r.at[i][c]);
        }
        cells[column] = byte;
      }
    }
  }

  std::uint8_t Transposed(std::uint8_t note, int semitones, const toml::node& transpose, const Pattern& p,
                          Position cell) {
    // A-4 ($5A) moved by 3 is C-5 ($61): the low nibble runs 1 to 12 for C to B, and the octave is
    // in the high one. No result means either that the byte had no note name to begin with or that
    // the move leaves C-0..B-9; the empty NoteName tells the two apart. Both errors point at the
    // transpose value and give the cell's position in the text.
    if (const std::optional<std::uint8_t> moved = TransposedNote(note, semitones)) return *moved;
    const std::string where =
        " (" + std::to_string(cell.line) + ":" + std::to_string(cell.column) + ", pattern " + Quoted(p.name) + ")";
    const std::string name = NoteName(note);
    if (name.empty()) {
      Fail(transpose, "transpose = " + std::to_string(semitones) + " meets the note byte " + HexByte(note) + where +
                          ", which no note name fits; expected named notes in a transposed pattern");
    }
    Fail(transpose, "transpose = " + std::to_string(semitones) + " moves " + name + where +
                        (semitones > 0 ? " above B-9, the highest note" : " below C-0, the lowest note") +
                        "; expected a smaller transposition, or that note an octave " +
                        (semitones > 0 ? "lower" : "higher"));
  }

  // Row 0 starts at the columns' defaults, every later row idle.
  static void GrowTo(Unit& u, int rows) {
    // Only adds rows, so calling it with fewer than exist does nothing. The emptiness test runs
    // for each new row, which gives the initial values to the first row of the unit and to no
    // other.
    std::vector<std::uint8_t> idle;
    std::vector<std::uint8_t> initial;
    for (const SongColumn& c : u.columns) {
      idle.push_back(c.idle);
      initial.push_back(c.initial);
    }
    while (static_cast<int>(u.cells.size()) < rows) u.cells.push_back(u.cells.empty() ? initial : idle);
  }

  // ---- the module

  std::vector<std::uint8_t> Build() {
    int longest = 0;
    for (Unit& u : units_) {
      unit_names_.push_back(u.name);
      // Pads a unit with a rows key to exactly that many; Place and ReadInit have kept it from
      // holding more.
      if (u.rows >= 0) GrowTo(u, u.rows);
      if (u.rows < 0 && HasDefaults(u.columns)) GrowTo(u, 1);
      longest = std::max(longest, static_cast<int>(u.cells.size()));
      UnitPlan s;
      s.type = u.type;
      s.first_active = u.first_active;
      s.last_active = u.last_active;
      s.voices = static_cast<std::uint8_t>(u.voices);
      // Leaves the units in units_ without cells and samples. Their names, types and active rows
      // stay, and the warnings after Build still read those.
      s.rows = std::move(u.cells);
      s.samples = std::move(u.samples);
      plan_.units.push_back(std::move(s));
    }
    // A written length wins even if it is shorter than the longest unit, which is how a song is
    // cut off.
    plan_.song_length = length_.value_or(longest);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = WriteModule(plan_);
    } catch (const std::invalid_argument& e) {
      // The writer knows nothing of source positions, so what it rejects is reported at the [song]
      // table.
      Fail(song_at_, e.what());
    }
    // The first four bytes are overwritten after the writer has finished, whether the magic is the
    // default or the song's own.
    std::copy(std::begin(magic_), std::end(magic_), bytes.begin());
    bytes.insert(bytes.end(), trailing_.begin(), trailing_.end());
    ModuleError error;
    // Reads back the final bytes, with magic and trailing bytes in place, so a module that the
    // loader cannot take fails at compile time and not at playback.
    if (!ReadModule(bytes, &error)) Fail(song_at_, "the song makes a module the renderer refuses: " + error.message);
    return bytes;
  }

  // A view, not a copy: the caller's text must outlive the Compiler. TextStart looks into it when
  // grids are read.
  std::string_view source_;
  std::string path_;
  std::string dir_;
  // Entry k is the byte offset at which line k + 1 starts.
  std::vector<std::size_t> line_starts_;

  ModulePlan plan_;
  Position song_at_;
  Position routes_at_;
  const toml::table* routing_ = nullptr;
  std::optional<std::int32_t> length_;
  // Set together with length_. The check for unheard placements uses it both as the place for its
  // warning and as the sign that the song sets its length itself.
  std::optional<Position> length_at_;
  std::uint8_t magic_[4] = {kModuleMagic[0], kModuleMagic[1], kModuleMagic[2], kModuleMagic[3]};
  std::vector<std::uint8_t> trailing_;
  std::vector<Unit> units_;
  std::vector<std::string> unit_names_;
  std::vector<std::string> notes_;  // what was done that the source does not say
  // Ordered by name, so warnings and cell lookups do not depend on the order in the source.
  // Elements keep their address, which placement sequences rely on.
  std::map<std::string, Pattern> patterns_;
  std::map<std::pair<std::string, int>, Resolved> resolved_;

  // What the warnings look at: each route's table, the patterns placed, and
  // every pattern instance a placement writes (spans_), in the order written.
  std::vector<Position> route_at_;
  std::set<std::string> placed_;
  std::vector<Span> spans_;
  // The number of play entries finished so far, which is also the index of the one being read.
  int placements_ = 0;
  std::vector<SongWarning> warnings_;
  std::vector<std::pair<Position, std::string>> explanations_;
};

}  // namespace

std::vector<std::uint8_t> CompileSong(std::string_view source, const std::string& path) {
  // The temporary Compiler is gone after this line, and its warnings, explanations and notes with
  // it; CompileNamedSong is the way to keep them.
  return Compiler(source, path).Run();
}

std::vector<std::uint8_t> CompileSongFile(const std::string& path) { return CompileNamedSongFile(path).bytes; }

CompiledSong CompileNamedSong(std::string_view source, const std::string& path) {
  Compiler compiler(source, path);
  CompiledSong song;
  // Has to come before the accessors below, which would return empty lists until it has run. If it
  // throws, no partial song is returned.
  song.bytes = compiler.Run();
  song.unit_names = compiler.unit_names();
  song.warnings = compiler.warnings();
  song.explanations = compiler.explanations();
  song.notes = compiler.notes();
  return song;
}

// Parses the TOML afresh and looks only at the tag keys of [song], so a song with mistakes
// elsewhere still gives its tags as long as it is valid TOML. Tags that are absent keep the value
// SoundTags starts with.
SoundTags ReadSongTags(std::string_view source, const std::string& path) {
  toml::table root;
  try {
    root = toml::parse(source, path);
  } catch (const toml::parse_error& e) {
    const toml::source_position p = e.source().begin;
    throw SongError(path, static_cast<int>(p.line), static_cast<int>(p.column), std::string(e.description()));
  }
  SoundTags tags;
  const toml::table* song = root["song"].as_table();
  // Also the case when song is present but not a table; the result is then the default tags, not
  // an error.
  if (song == nullptr) return tags;
  for (const TagField& field : kTagFields) {
    const toml::node* n = song->get(field.key);
    if (n == nullptr) continue;
    std::string text;
    if (!TagNodeText(*n, &text)) {
      const toml::source_position p = n->source().begin;
      throw SongError(path, static_cast<int>(p.line), static_cast<int>(p.column),
                      std::string("expected ") + field.key + " as a string, a whole number or a date");
    }
    // field.text is a pointer to a member of SoundTags, so the table that lists the keys also says
    // where each text goes.
    tags.*field.text = text;
  }
  return tags;
}

CompiledSong CompileNamedSongFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  // A file that cannot be read has no line to blame, so the error is given at 1:1.
  if (!ReadWholeFile(path, &bytes, &error)) throw SongError(path, 1, 1, error);
  // The Compiler keeps only a view of this string, which stays alive until the call below has
  // returned.
  const std::string text(bytes.begin(), bytes.end());
  return CompileNamedSong(text, path);
}

}  // namespace qel
