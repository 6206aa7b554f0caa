// Song source (TOML) → ModulePlan → module bytes. Every mistake is reported
// at the line and column of the value or grid cell that holds it.
#include "song/song_compiler.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "platform/files.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"
#include "song/song_columns.h"
#include "song/wav_file.h"

namespace qel {

SongError::SongError(std::string file, int line, int column, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(message) {}

namespace {

constexpr int kMaxRows = 65535;
constexpr std::uint8_t kModuleMagic[4] = {'Q', 'E', 'K', 0};

struct Position {
  int line = 1;
  int column = 1;
};

Position At(const toml::node& node) {
  const toml::source_position p = node.source().begin;
  return {static_cast<int>(p.line), static_cast<int>(p.column)};
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A number with a fraction as written: 230.5, not 230.500000.
std::string Format(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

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
  std::string text;
  Position at;
};

struct Pattern {
  std::string name;
  Position at;     // of its table
  int unit = -1;   // -1: placements name the unit
  int length = 0;  // rows
  std::vector<Token> header;
  std::vector<std::vector<Token>> rows;
};

struct Unit {
  std::string name;
  Position at;
  std::uint8_t type = 0;
  int voices = 0;
  std::uint16_t first_active = 0;
  std::uint16_t last_active = 65535;
  int rows = -1;  // -1: up to the end of its last placement
  std::vector<SongColumn> columns;
  std::vector<std::vector<std::uint8_t>> cells;  // row-major, grows with the placements
  std::vector<SamplePlan> samples;
};

class Compiler {
 public:
  Compiler(std::string_view source, const std::string& path) : source_(source), path_(path) {
    std::size_t start = 0;
    line_starts_.push_back(0);
    while ((start = source_.find('\n', start)) != std::string_view::npos) line_starts_.push_back(++start);
    const std::size_t slash = path.rfind('/');
    dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }

  const std::vector<std::string>& unit_names() const { return unit_names_; }
  const std::vector<std::string>& notes() const { return notes_; }

  std::vector<std::uint8_t> Run() {
    toml::table root;
    try {
      root = toml::parse(source_, path_);
    } catch (const toml::parse_error& e) {
      const toml::source_position p = e.source().begin;
      Fail({static_cast<int>(p.line), static_cast<int>(p.column)}, std::string(e.description()));
    }
    CheckKeys(root, {"song", "unit", "routing", "pattern", "arrangement"}, "the song file");
    if (const toml::node* routing = root.get("routing")) {
      CheckKeys(Table(*routing, "[routing]"), {"routes", "render_order"}, "[routing]");
      routing_ = routing->as_table();
    }
    ReadHeader(root);
    ReadUnits(root);
    ReadRoutes();
    ReadRenderOrder();
    ReadPatterns(root);
    ReadArrangement(root);
    return Build();
  }

 private:
  [[noreturn]] void Fail(Position at, const std::string& message) const {
    throw SongError(path_, at.line, at.column, message);
  }
  [[noreturn]] void Fail(const toml::node& node, const std::string& message) const { Fail(At(node), message); }

  void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> allowed, const std::string& where) {
    for (auto&& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) != allowed.end()) continue;
      std::string list;
      for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      const toml::source_position p = key.source().begin;
      Fail(p ? Position{static_cast<int>(p.line), static_cast<int>(p.column)} : At(value),
           "unknown key " + Quoted(key.str()) + " in " + where + "; expected one of: " + list);
    }
  }

  const toml::table& Table(const toml::node& node, const std::string& what) {
    if (const toml::table* t = node.as_table()) return *t;
    Fail(node, "expected " + what + " as a table, found " + Kind(node));
  }

  const toml::array& Array(const toml::node& node, const std::string& what) {
    if (const toml::array* a = node.as_array()) return *a;
    Fail(node, "expected " + what + " as an array, found " + Kind(node));
  }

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

  const toml::node& Required(const toml::table& table, std::string_view key, const std::string& where) {
    if (const toml::node* n = table.get(key)) return *n;
    Fail(table, where + " needs a " + Quoted(key) + " key");
  }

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
    CheckKeys(t, {"tempo", "lines_per_beat", "length", "magic", "trailing_bytes", "title", "artist", "comment"},
              "[song]");
    // The tags go to the rendered file, never into the module: checked here
    // so a mistake shows at compile time.
    for (const char* key : {"title", "artist", "comment"}) {
      if (const toml::node* n = t.get(key)) String(*n, key);
    }
    song_at_ = At(t);
    const toml::node& tempo = Required(t, "tempo", "[song]");
    plan_.tempo = static_cast<std::uint8_t>(Int(tempo, 1, 255, "tempo (beats per minute)"));
    plan_.lines_per_beat =
        static_cast<std::uint8_t>(Int(Required(t, "lines_per_beat", "[song]"), 1, 255, "lines_per_beat"));
    if (plan_.tempo * plan_.lines_per_beat < 30) {
      Fail(tempo, "tempo × lines_per_beat is " + std::to_string(plan_.tempo * plan_.lines_per_beat) +
                      "; expected at least 30, or a row would not fit 88,200 frames");
    }
    if (const toml::node* n = t.get("length")) {
      length_ = static_cast<std::int32_t>(Int(*n, INT32_MIN, INT32_MAX, "length (rows)"));
    }
    if (const toml::node* n = t.get("magic")) {
      const toml::array& a = Array(*n, "magic (4 bytes)");
      if (a.size() != 4) Fail(*n, "expected magic as 4 bytes, found " + std::to_string(a.size()));
      for (std::size_t i = 0; i < 4; ++i) magic_[i] = static_cast<std::uint8_t>(Int(*a.get(i), 0, 255, "a byte"));
    }
    if (const toml::node* n = t.get("trailing_bytes")) {
      for (const toml::node& b : Array(*n, "trailing_bytes")) {
        trailing_.push_back(static_cast<std::uint8_t>(Int(b, 0, 255, "a byte")));
      }
    }
  }

  // ---- [[unit]]

  void ReadUnits(const toml::table& root) {
    const toml::node* list = root.get("unit");
    if (list == nullptr) Fail(Position{}, "expected [[unit]] tables, one per unit; unit 0 is the mix");
    const toml::array& a = Array(*list, "[[unit]]");
    if (a.empty() || a.size() > 255) {
      Fail(*list, "expected 1 to 255 [[unit]] tables, found " + std::to_string(a.size()));
    }
    for (const toml::node& n : a) ReadUnit(Table(n, "a [[unit]]"));
  }

  void ReadUnit(const toml::table& t) {
    Unit u;
    u.at = At(t);
    const std::string where = "[[unit]] " + std::to_string(units_.size());
    CheckKeys(t, {"name", "type", "voices", "active", "rows", "samples", "init"}, where);
    const toml::node& name = Required(t, "name", where);
    u.name = String(name, "the unit's name");
    const bool identifier = !u.name.empty() && !std::isdigit(static_cast<unsigned char>(u.name[0])) &&
                            std::all_of(u.name.begin(), u.name.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!identifier) Fail(name, "expected a unit name of letters, digits and _, not starting with a digit");
    for (const Unit& other : units_) {
      if (other.name == u.name) Fail(name, "a second unit named " + Quoted(u.name) + "; names must differ");
    }
    const toml::node& type = Required(t, "type", where);
    if (type.is_string()) {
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
      const toml::node* n = t.get(key);
      if (n == nullptr) continue;
      if (info.kind == UnitKind::kNone) {
        Fail(*n, TypeName(u.type) + " has no class and no block; expected no " + std::string(key) + " for it");
      }
      if (info.kind == UnitKind::kMasterTrack && (key == "voices" || key == "active")) {
        Fail(*n, "a MasterTrack has no " + std::string(key) + "; expected only name, type, rows and init");
      }
    }
    u.voices = DefaultVoices(u.type);
    if (const toml::node* n = t.get("voices")) {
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
    if (const toml::node* n = t.get("rows")) u.rows = static_cast<int>(Int(*n, 0, kMaxRows, "rows"));
    u.columns = SongColumns(u.type, u.voices);
    if (const toml::node* n = t.get("samples")) {
      if (info.class_name != "Sampler") Fail(*n, "samples belong to a Sampler; this unit is " + TypeName(u.type));
      const toml::array& a = Array(*n, "samples");
      if (a.size() > static_cast<std::size_t>(kMaxSlots)) Fail(*n, "expected at most 10 samples");
      std::vector<bool> used(a.size(), false);
      for (std::size_t i = 0; i < a.size(); ++i) {
        u.samples.push_back(
            ReadSample(Table(*a.get(i), "a sample"), static_cast<int>(i), static_cast<int>(a.size()), used));
      }
    }
    if (const toml::node* n = t.get("init")) ReadInit(Table(*n, "[unit.init]"), u);
    units_.push_back(std::move(u));
  }

  // [unit.init]: cells of row 0 by column name, written before any pattern.
  void ReadInit(const toml::table& init, Unit& u) {
    if (u.rows == 0) Fail(init, "unit " + Quoted(u.name) + " has rows = 0, so it has no row 0 to init");
    GrowTo(u, 1);
    for (auto&& [key, value] : init) {
      const int c = ColumnNamed(u, key.str(), At(value));
      const SongColumn& column = u.columns[static_cast<std::size_t>(c)];
      std::optional<std::uint8_t> cell;
      if (value.is_integer()) {
        cell = static_cast<std::uint8_t>(Int(value, 0, 255, column.name));
      } else if (!column.note || !value.is_string()) {
        // One message for every value that is not a byte: a fraction, a
        // quoted number, a boolean.
        std::string found = Kind(value);
        if (const auto* f = value.as_floating_point()) found = Format(f->get());
        if (const auto* t = value.as_string()) found = "the string " + Quoted(t->get());
        Fail(value, "expected " + column.name + " as an integer 0..255" +
                        (column.note ? " or a note such as \"C-4\"" : "") + ", found " + found);
      } else {
        std::string error;
        const std::string& token =
            String(value, "the cell of " + column.name + " (a number, or a note such as \"C-4\")");
        if (!ParseCell(token, column, &cell, &error)) Fail(value, error);
        if (!cell) Fail(value, "init sets cells; expected a value for " + column.name + ", not \"" + token + "\"");
      }
      u.cells[0][static_cast<std::size_t>(c)] = *cell;
    }
  }

  // The index of a unit's column; `note.0` is read as `note`.
  int ColumnNamed(const Unit& u, std::string_view word, Position at) {
    std::string name(word);
    if (name.ends_with(".0")) name.resize(name.size() - 2);
    for (std::size_t c = 0; c < u.columns.size(); ++c) {
      if (u.columns[c].name == name) return static_cast<int>(c);
    }
    std::vector<std::string> names;
    for (const SongColumn& c : u.columns) names.push_back(c.name);
    Fail(at, "unit " + Quoted(u.name) + " (" + TypeName(u.type) + ", " + std::to_string(u.voices) +
                 " voices) has no column " + Quoted(word) +
                 "; expected one of: " + (names.empty() ? "(none)" : JoinNames(names)));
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
    s.slot = static_cast<std::uint8_t>(slot == nullptr ? index : Int(*slot, 0, count - 1, "the sample slot"));
    if (used[s.slot]) {
      Fail(slot != nullptr ? *slot : static_cast<const toml::node&>(t),
           "slot " + std::to_string(s.slot) + " is filled twice; a bank of " + std::to_string(count) +
               " samples fills slots 0.." + std::to_string(count - 1) + " once each");
    }
    used[s.slot] = true;
    const toml::node* pcm_node = t.get("wav");
    const toml::node* encoded_node = t.get("encoded");
    if ((pcm_node == nullptr) == (encoded_node == nullptr)) {
      Fail(t,
           "expected a sample to name either wav = \"file.wav\" (PCM, encoded here) or encoded = \"file.wav\" "
           "(kept as it stands)");
    }
    const toml::node& file_node = pcm_node != nullptr ? *pcm_node : *encoded_node;
    const std::string& relative = String(file_node, "the sample's WAV path");
    const std::string file = !relative.empty() && relative[0] == '/' ? relative : dir_ + relative;
    std::string error;
    const toml::node* rate = t.get("rate");
    const toml::node* decoded = t.get("decoded_size");
    WavSample wav;
    if (pcm_node != nullptr) {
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
      s.decoded_size = static_cast<std::int32_t>(s.data.size() / kGsmBlockBytes * kGsmBlockSamples * 2);
    } else {
      if (rate != nullptr) Fail(*rate, "an encoded sample is taken as it stands; expected no rate for it");
      std::vector<std::uint8_t> bytes;
      if (!ReadWholeFile(file, &bytes, &error)) Fail(file_node, file + ": " + error);
      if (!ParseWav(bytes, &wav, &error)) Fail(file_node, file + ": " + error);
      if (wav.fmt.size() != 20) {
        Fail(file_node, file +
                            ": an encoded sample needs a 20-byte fmt chunk (format record and 2 bytes of "
                            "format data); found " +
                            std::to_string(wav.fmt.size()));
      }
      if (!wav.has_fact && decoded == nullptr) {
        Fail(file_node, file + ": an encoded sample without a fact chunk needs decoded_size");
      }
      std::copy(wav.fmt.begin(), wav.fmt.end(), s.source_format.begin());
      s.data = wav.data;
      s.decoded_size = static_cast<std::int32_t>(std::min<std::uint64_t>(2ull * wav.fact_samples, INT32_MAX));
    }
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
      if (const toml::node* amount = t.get("amount"))
        r.amount = static_cast<std::uint8_t>(Int(*amount, 0, 255, "amount"));
      plan_.routes.push_back(r);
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
      return;
    }
    std::vector<int> cycle;
    const auto order = DeriveRenderOrder(n, plan_.routes, &cycle);
    if (!order) {
      std::vector<std::string> names;
      for (int k : cycle) names.push_back(units_[static_cast<std::size_t>(k)].name);
      Fail(routes_at_, "the routes form a cycle, so no render order follows from them (units left: " +
                           JoinNames(names) + "); expected render_order written out");
    }
    plan_.render_order = *order;
  }

  // ---- patterns

  // Where the text of a string value starts: just past its opening quote(s),
  // and past the newline a multi-line string trims after them.
  Position TextStart(const toml::node& node) const {
    const Position p = At(node);
    std::size_t offset = line_starts_[static_cast<std::size_t>(p.line - 1)] + static_cast<std::size_t>(p.column - 1);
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
      p.length = static_cast<int>(p.rows.size());
      if (const toml::node* length = t.get("length")) {
        p.length = static_cast<int>(Int(*length, static_cast<std::int64_t>(p.rows.size()), kMaxRows,
                                        "length (at least the grid's " + std::to_string(p.rows.size()) + " rows)"));
      }
      if (p.length == 0) Fail(grid, "the pattern has no rows; expected rows below the header line, or a length");
      patterns_.emplace(p.name, std::move(p));
    }
  }

  // A grid: its first line names the columns, every further line is one row.
  // Blank lines and words from a '#' to the end of the line are comments.
  void ReadGrid(const toml::node& node, const std::string& text, Pattern& p) {
    const Position start = TextStart(node);
    std::size_t begin = 0;
    for (int line = 0; begin <= text.size(); ++line) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      std::vector<Token> words;
      for (std::size_t i = begin; i < end;) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
          ++i;
          continue;
        }
        if (text[i] == '#') break;
        std::size_t j = i;
        while (j < end && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        const int column = static_cast<int>(i - begin) + (line == 0 ? start.column : 1);
        words.push_back({text.substr(i, j - i), {start.line + line, column}});
        i = j;
      }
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
  struct Resolved {
    std::vector<int> columns;  // unit column of each header word
    Cells cells;
  };

  const Resolved& Resolve(const Pattern& p, int unit_index) {
    const auto key = std::make_pair(p.name, unit_index);
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    const Unit& u = units_[static_cast<std::size_t>(unit_index)];
    Resolved r;
    for (const Token& word : p.header) r.columns.push_back(ColumnNamed(u, word.text, word.at));
    for (const std::vector<Token>& row : p.rows) {
      std::vector<std::optional<std::uint8_t>> cells(p.header.size());
      for (std::size_t c = 0; c < row.size(); ++c) {
        std::string error;
        if (!ParseCell(row[c].text, u.columns[static_cast<std::size_t>(r.columns[c])], &cells[c], &error)) {
          Fail(row[c].at, error);
        }
      }
      r.cells.push_back(std::move(cells));
    }
    return resolved_.emplace(key, std::move(r)).first->second;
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
      CheckKeys(t, {"at", "pattern", "repeat", "unit"}, "a placement");
      const toml::node& at = Required(t, "at", "a placement");
      const int row = static_cast<int>(Int(at, 0, kMaxRows, "at (a row)"));
      const int repeat = t.get("repeat") ? static_cast<int>(Int(*t.get("repeat"), 1, kMaxRows, "repeat")) : 1;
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
      const toml::node* unit = t.get("unit");
      const int unit_override = unit != nullptr ? UnitNamed(*unit, "the placement's unit") : -1;
      int cursor = row;
      for (int r = 0; r < repeat; ++r) {
        for (const auto& [pattern, name] : sequence) {
          const int target = unit_override >= 0 ? unit_override : pattern->unit;
          if (target < 0)
            Fail(*name, "pattern " + Quoted(pattern->name) +
                            " names no unit; expected unit = \"...\" in the placement or the pattern");
          Place(*pattern, target, cursor, at);
          cursor += pattern->length;
        }
      }
    }
  }

  void Place(const Pattern& p, int unit_index, int row, const toml::node& at) {
    Unit& u = units_[static_cast<std::size_t>(unit_index)];
    const Resolved& r = Resolve(p, unit_index);
    const int end = row + p.length;
    const int limit = u.rows >= 0 ? u.rows : kMaxRows;
    if (end > limit) {
      Fail(at, "pattern " + Quoted(p.name) + " placed at row " + std::to_string(row) + " ends at row " +
                   std::to_string(end) + ", past the " + std::to_string(limit) + " rows of unit " + Quoted(u.name));
    }
    GrowTo(u, end);
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      std::vector<std::uint8_t>& cells = u.cells[static_cast<std::size_t>(row) + i];
      for (std::size_t c = 0; c < r.columns.size(); ++c) {
        if (r.cells[i][c]) cells[static_cast<std::size_t>(r.columns[c])] = *r.cells[i][c];
      }
    }
  }

  // Row 0 starts at the columns' defaults, every later row idle.
  static void GrowTo(Unit& u, int rows) {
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
      if (u.rows >= 0) GrowTo(u, u.rows);
      if (u.rows < 0 && HasDefaults(u.columns)) GrowTo(u, 1);
      longest = std::max(longest, static_cast<int>(u.cells.size()));
      UnitPlan s;
      s.type = u.type;
      s.first_active = u.first_active;
      s.last_active = u.last_active;
      s.voices = static_cast<std::uint8_t>(u.voices);
      s.rows = std::move(u.cells);
      s.samples = std::move(u.samples);
      plan_.units.push_back(std::move(s));
    }
    plan_.song_length = length_.value_or(longest);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = WriteModule(plan_);
    } catch (const std::invalid_argument& e) {
      Fail(song_at_, e.what());
    }
    std::copy(std::begin(magic_), std::end(magic_), bytes.begin());
    bytes.insert(bytes.end(), trailing_.begin(), trailing_.end());
    ModuleError error;
    if (!ReadModule(bytes, &error)) Fail(song_at_, "the song makes a module the renderer refuses: " + error.message);
    return bytes;
  }

  std::string_view source_;
  std::string path_;
  std::string dir_;
  std::vector<std::size_t> line_starts_;

  ModulePlan plan_;
  Position song_at_;
  Position routes_at_;
  const toml::table* routing_ = nullptr;
  std::optional<std::int32_t> length_;
  std::uint8_t magic_[4] = {kModuleMagic[0], kModuleMagic[1], kModuleMagic[2], kModuleMagic[3]};
  std::vector<std::uint8_t> trailing_;
  std::vector<Unit> units_;
  std::vector<std::string> unit_names_;
  std::vector<std::string> notes_;  // what was done that the source does not say
  std::map<std::string, Pattern> patterns_;
  std::map<std::pair<std::string, int>, Resolved> resolved_;
};

}  // namespace

std::vector<std::uint8_t> CompileSong(std::string_view source, const std::string& path) {
  return Compiler(source, path).Run();
}

std::vector<std::uint8_t> CompileSongFile(const std::string& path) { return CompileNamedSongFile(path).bytes; }

CompiledSong CompileNamedSong(std::string_view source, const std::string& path) {
  Compiler compiler(source, path);
  CompiledSong song;
  song.bytes = compiler.Run();
  song.unit_names = compiler.unit_names();
  song.notes = compiler.notes();
  return song;
}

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
  if (song == nullptr) return tags;
  for (const auto& [key, field] :
       {std::pair{"title", &tags.title}, std::pair{"artist", &tags.artist}, std::pair{"comment", &tags.comment}}) {
    const toml::node* n = song->get(key);
    if (n == nullptr) continue;
    const toml::value<std::string>* text = n->as_string();
    if (text == nullptr) {
      const toml::source_position p = n->source().begin;
      throw SongError(path, static_cast<int>(p.line), static_cast<int>(p.column),
                      std::string("expected ") + key + " as a string");
    }
    *field = text->get();
  }
  return tags;
}

CompiledSong CompileNamedSongFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) throw SongError(path, 1, 1, error);
  const std::string text(bytes.begin(), bytes.end());
  return CompileNamedSong(text, path);
}

}  // namespace qel
