// Module → song source. The arrangement is found by cutting each unit's rows
// into bars, giving every distinct bar (with the silent bars after it) a
// pattern, and writing runs of repeated pattern sequences as one placement.
#include "song/song_decompiler.h"

#include <algorithm>
#include <map>

#include "engine/unit.h"
#include "engine/unit_types.h"
#include "song/column_units.h"
#include "song/song_columns.h"
#include "song/wav_file.h"

namespace qel {
namespace {

// Longest pattern sequence the arrangement looks for when it folds repeats.
constexpr int kMaxSequence = 16;

// The bytes a module normally opens with. Header writes a magic key only when the module's first
// four bytes differ from these.
constexpr std::uint8_t kModuleMagic[4] = {'Q', 'E', 'K', 0};

// Wraps a string in double quotes, putting a backslash before each quote and backslash inside it
// so that neither ends the string early.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each capital becomes its lower-case letter, with an underscore before it unless it comes first:
// UnisonSynth gives unison_synth. Capitals in a row are split one by one, so FMSynth would give
// f_m_synth.
std::string SnakeCase(std::string_view class_name) {
  std::string out;
  for (char c : class_name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Decimal byte values in brackets, such as [81, 69, 75, 0]. With a count of 0 the result is [] and
// bytes is not read.
std::string ByteList(const std::uint8_t* bytes, std::size_t count) {
  std::string s = "[";
  for (std::size_t i = 0; i < count; ++i) s += (i ? ", " : "") + std::to_string(bytes[i]);
  return s + "]";
}

// A [unit.init] value: a note as a string in grid notation, with `units` a
// value in units or a name as a string where one gives the byte back, else
// the number.
std::string InitValue(std::uint8_t byte, const SongColumn& column, bool units) {
  if (column.note) return Quoted(FormatCell(byte, column));
  if (units && column.range != nullptr) {
    // An empty spelling means that no text in units stands for this byte, so the value falls
    // through to the plain number.
    if (const std::string spelled = UnitSpelling(byte, *column.range, true); !spelled.empty()) return Quoted(spelled);
  }
  return std::to_string(byte);
}

// A unit's rows, row-major, as the grids show them.
struct UnitRows {
  std::vector<SongColumn> columns;
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<std::pair<std::size_t, std::uint8_t>> init;  // row 0's parameter settings, by column
};

// Moves row 0's parameters into `init`, where the source lists them one per
// line, leaving out those at their column's default; the bar that row 0
// opens then shows only its notes and triggers.
void TakeInit(UnitRows& u) {
  if (u.rows.empty()) return;
  for (std::size_t c = 0; c < u.columns.size(); ++c) {
    // Columns whose idle value is not kNoChange hold the notes and triggers. They stay in row 0
    // for the first pattern to show.
    if (u.columns[c].idle != kNoChange) continue;
    if (u.rows[0][c] != u.columns[c].initial) u.init.emplace_back(c, u.rows[0][c]);
    // Cleared even when the value was the default and went unlisted. Otherwise the default would
    // count as content, and row 0 could make a silent bar look busy.
    u.rows[0][c] = kNoChange;
  }
}

// Brings both storage layouts into the same row-major form, so the rest of the code need not know
// which one a unit used. A unit of kind kNone gets no columns and no rows, which the later steps
// take as nothing to write.
UnitRows ReadRows(const SongModule& module, const UnitBlock& block) {
  UnitRows u;
  const UnitTypeInfo& info = UnitType(block.type);
  if (info.kind == UnitKind::kNone) return u;
  u.columns = SongColumns(block.type, block.voices);
  if (info.kind == UnitKind::kMasterTrack) {
    const std::uint8_t* p = module.bytes.data() + block.offset;
    // The master track starts with its row count as two bytes, low byte first, followed by three
    // runs of that many bytes, one run per column. With 4 rows, row 1 is made of p[3], p[7] and
    // p[11].
    const int m = p[0] | (p[1] << 8);
    for (int r = 0; r < m; ++r) u.rows.push_back({p[2 + r], p[2 + m + r], p[2 + 2 * m + r]});
    return u;
  }
  const std::size_t rows = block.row_count;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(block.columns));
    // Cells are stored column after column, so a column starts at c * rows. With 64 rows, row 5 of
    // column 2 is cell 133.
    for (std::size_t c = 0; c < row.size(); ++c) row[c] = block.cells[c * rows + r];
    u.rows.push_back(std::move(row));
  }
  return u;
}

// A row is idle when every column holds its own idle value, which differs between parameters and
// notes or triggers. Row 0 can only pass this test after TakeInit has cleared its parameters.
bool IdleRow(const UnitRows& u, std::size_t r) {
  for (std::size_t c = 0; c < u.columns.size(); ++c) {
    if (u.rows[r][c] != u.columns[c].idle) return false;
  }
  return true;
}

// Refers to rows of the unit instead of copying them, so the unit's rows must not change once
// patterns are found. The rows from lines up to length are all idle and are expressed by the
// length key alone.
struct PatternText {
  std::string name;
  int unit = 0;
  int first = 0;   // row of the unit where it was found
  int lines = 0;   // rows written out
  int length = 0;  // rows it covers
};

// One entry of the play list: the sequence starts at row at and is played repeat times without
// gaps. No other start rows are kept, because each pattern's length tells where the next one
// begins.
struct Placement {
  int at = 0;
  int unit = 0;
  std::vector<int> sequence;  // pattern indices
  int repeat = 1;
};

// Run first gathers names and rows for all units, then finds patterns and placements, and only
// then writes text. That order matters: UnitTable compares a unit's row count with its placements,
// and Routing looks up names of units in any position. The vectors are shared by all steps, and
// patterns are referred to by their index in patterns_, so entries must not be moved or removed.
class Decompiler {
 public:
  // Keeps references to both arguments, so they must outlive the object.
  Decompiler(const SongModule& module, const DecompileOptions& options) : m_(module), options_(options) {}

  // Meant for one call per object: the vectors are appended to and the finished song is moved out
  // at the end.
  DecompiledSong Run() {
    const int n = m_.unit_count;
    for (int k = 0; k < n; ++k) {
      const std::string_view c = UnitType(m_.unit_types[k]).class_name;
      // The index suffix keeps names unique when several units share a class, as in
      // unison_synth_3. A type without a class name becomes unit_ and its index.
      names_.push_back((c.empty() ? std::string("unit") : SnakeCase(c)) + "_" + std::to_string(k));
      rows_.push_back(ReadRows(m_, m_.units[static_cast<std::size_t>(k)]));
      TakeInit(rows_.back());
    }
    // Without a set pattern size a bar is 4 beats, so 4 lines per beat give 16 rows. The clamp
    // below also keeps the bar at 1 or more, without which the loop over bars in FindPatterns
    // would not advance.
    int bar = options_.pattern_rows > 0 ? options_.pattern_rows : 4 * m_.lines_per_beat;
    bar = std::clamp(bar, 1, 256);
    for (int k = 0; k < n; ++k) FindPatterns(k, bar);

    Header();
    for (int k = 0; k < n; ++k) UnitTable(k);
    Routing();
    Patterns();
    Arrangement();
    return std::move(song_);
  }

 private:
  void Header() {
    std::string& t = song_.text;
    t += "# Song source written by qelsong decompile; `qelsong compile` turns it back\n"
         "# into the module's exact bytes.\n\n[song]\n";
    t += "tempo = " + std::to_string(m_.tempo) + "\n";
    t += "lines_per_beat = " + std::to_string(m_.lines_per_beat) + "\n";
    t += "length = " + std::to_string(m_.song_length) + "\n";
    if (!std::equal(kModuleMagic, kModuleMagic + 4, m_.bytes.begin()))
      t += "magic = " + ByteList(m_.bytes.data(), 4) + "\n";
    // Bytes after the module's end are kept as a list, since the compiled result has to match the
    // whole input.
    if (m_.end < m_.bytes.size()) {
      t += "trailing_bytes = " + ByteList(m_.bytes.data() + m_.end, m_.bytes.size() - m_.end) + "\n";
    }
  }

  void UnitTable(int k) {
    const UnitBlock& b = m_.units[static_cast<std::size_t>(k)];
    const UnitTypeInfo& info = UnitType(b.type);
    std::string& t = song_.text;
    t += "\n[[unit]]\nname = " + Quoted(names_[static_cast<std::size_t>(k)]) + "\n";
    t += "type = " + (info.class_name.empty() ? std::to_string(b.type) : Quoted(std::string(info.class_name))) + "\n";
    if (info.kind == UnitKind::kNone) return;
    if (info.kind != UnitKind::kMasterTrack) {
      if (b.voices != DefaultVoices(b.type)) t += "voices = " + std::to_string(b.voices) + "\n";
      // The full range 0 to 65535 is left out, as is a voice count equal to the type's default, so
      // the source shows only what differs.
      if (b.first_active != 0 || b.last_active != 65535) {
        t += "active = [" + std::to_string(b.first_active) + ", " + std::to_string(b.last_active) + "]\n";
      }
    }
    const UnitRows& u = rows_[static_cast<std::size_t>(k)];
    // The row count that the rest of the source already implies. Initial values or column defaults
    // account for one row, even if nothing is ever placed.
    std::size_t derived_rows = u.init.empty() && !HasDefaults(u.columns) ? 0 : 1;
    for (const Placement& p : placements_) {
      if (p.unit != k) continue;
      // Where this placement stops: its start plus the lengths of all its patterns, once per
      // repeat. Two patterns of 16 rows played 3 times from row 32 end at row 128.
      int end = p.at;
      for (int r = 0; r < p.repeat; ++r) {
        for (int i : p.sequence) end += patterns_[static_cast<std::size_t>(i)].length;
      }
      derived_rows = std::max(derived_rows, static_cast<std::size_t>(end));
    }
    // The last segment of a unit reaches to its last row, so a unit with any placement already
    // implies its count. The key is therefore needed only for units whose bars are all silent.
    if (derived_rows != u.rows.size()) t += "rows = " + std::to_string(u.rows.size()) + "\n";
    Samples(b, k);
    if (u.init.empty()) return;
    t += "\n[unit.init]\n";
    // Finds the longest "name = value" text, where 3 is the length of " = ", so the comments line
    // up two spaces after it. Being the maximum, it also keeps the padding count below from going
    // under zero.
    std::size_t width = 0;
    for (const auto& [c, byte] : u.init)
      width = std::max(width, u.columns[c].name.size() + 3 + InitValue(byte, u.columns[c], options_.units).size());
    for (const auto& [c, byte] : u.init) {
      const SongColumn& column = u.columns[c];
      const std::string value = InitValue(byte, column, options_.units);
      std::string line = column.name + " = " + value;
      // Parameters come first among the columns, so the column index also selects the parameter's
      // description. A column past them is written without a comment.
      if (c < info.parameters.size())
        line += std::string(width + 2 - line.size(), ' ') + "# " + InitComment(info.parameters[c], column, byte, value);
      t += line + "\n";
    }
  }

  // What an init value gives, in the column's unit at the song's tempo, or
  // its name, where the column has them, else the column's meaning (a
  // count's formula). A value already written in units is given as its byte.
  std::string InitComment(const ColumnInfo& info, const SongColumn& column, std::uint8_t byte,
                          const std::string& written) const {
    if (byte == kNoChange && column.initial != kNoChange) return "255: no change, the unit's own starting value";
    // A leading quote shows that InitValue wrote a note, unit or name, so the comment supplies the
    // raw byte instead of repeating the meaning.
    if (written.starts_with('"')) return "byte " + std::to_string(byte);
    const UnitTempo tempo{static_cast<double>(m_.tempo), 4};
    const std::string value = DescribeByte(byte, info.range, "", tempo);
    return value.empty() ? std::string(info.meaning) : value;
  }

  // Writes one line per sample into the unit's table and adds the matching WAV to song_.samples
  // under the same name. The encoded bytes are wrapped, not decoded, so nothing is lost in the
  // round trip.
  void Samples(const UnitBlock& b, int k) {
    std::string& t = song_.text;
    if (b.samples.empty()) return;
    t += "samples = [\n";
    for (const SampleRecord& s : b.samples) {
      SongFile file;
      file.name =
          options_.sample_prefix + names_[static_cast<std::size_t>(k)] + "_slot" + std::to_string(s.slot) + ".wav";
      std::array<std::uint8_t, 20> format{};
      std::copy(s.source_format.begin(), s.source_format.end(), format.begin());
      // The fact chunk counts 16-bit samples, hence half the decoded byte size.
      file.bytes = EncodedWav(format, static_cast<std::uint32_t>(s.decoded_size / 2),
                              std::vector<std::uint8_t>(s.data.begin(), s.data.end()));
      t += "  { slot = " + std::to_string(s.slot) + ", encoded = " + Quoted(file.name);
      // Halving loses the last byte of an odd size: 4001 bytes give 2000 samples, which would read
      // back as 4000. Only then is the size spelled out.
      if (s.decoded_size % 2 != 0) t += ", decoded_size = " + std::to_string(s.decoded_size);
      t += " },\n";
      song_.samples.push_back(std::move(file));
    }
    t += "]\n";
  }

  void Routing() {
    std::string& t = song_.text;
    t += "\n[routing]\nroutes = [\n";
    std::vector<RoutePlan> routes;
    for (const Route& r : m_.routes) {
      routes.push_back({r.source, r.destination, r.amount});
      t += "  { from = " + Quoted(names_[r.source]) + ", to = " + Quoted(names_[r.destination]);
      if (r.amount != 255) t += ", amount = " + std::to_string(r.amount);
      t += " },\n";
    }
    t += "]\n";
    // The order is worked out from the same routes that were just written. If it equals the
    // module's own order, a remark replaces the list; otherwise the order must be stated to be
    // preserved.
    const auto derived = DeriveRenderOrder(m_.unit_count, routes, nullptr);
    if (derived && std::equal(derived->begin(), derived->end(), m_.render_order.begin(), m_.render_order.end())) {
      t += "# render_order follows from the routes.\n";
      return;
    }
    t += "render_order = [";
    std::size_t line = 0;
    for (std::size_t i = 0; i < m_.render_order.size(); ++i) {
      const std::string entry = Quoted(names_[m_.render_order[i]]) + ",";
      // Starts a new line for the first entry and whenever the next one would take the line past
      // 96 characters. The variable line counts what the current line holds, beginning with its
      // one-space indent.
      if (i == 0 || line + entry.size() > 96) {
        t += "\n ";
        line = 1;
      }
      t += " " + entry;
      line += entry.size() + 1;
    }
    t += "\n]\n";
  }

  // Cuts unit k into segments: each bar that holds something, together with
  // the silent bars after it. Equal segments share a pattern.
  void FindPatterns(int k, int bar) {
    const UnitRows& u = rows_[static_cast<std::size_t>(k)];
    const int rows = static_cast<int>(u.rows.size());
    if (u.columns.empty()) return;
    // One flag per bar, true when any of its rows is not idle. The last bar may be shorter than
    // the others.
    std::vector<bool> busy;
    for (int start = 0; start < rows; start += bar) {
      bool any = false;
      for (int r = start; r < std::min(start + bar, rows) && !any; ++r) any = !IdleRow(u, static_cast<std::size_t>(r));
      busy.push_back(any);
    }
    std::vector<std::pair<int, int>> segments;  // start row, pattern
    std::map<std::vector<std::uint8_t>, int> known;
    for (std::size_t b = 0; b < busy.size(); ++b) {
      if (!busy[b]) continue;
      std::size_t next = b + 1;
      while (next < busy.size() && !busy[next]) ++next;
      const int start = static_cast<int>(b) * bar;
      // The segment runs to the next busy bar or the unit's end. With bars of 16 in 40 rows and
      // only the second bar silent, the segments are rows 0 to 31 and 32 to 39. Silent bars before
      // the first busy one belong to no segment; the first placement simply starts later.
      const int length = std::min(static_cast<int>(next) * bar, rows) - start;
      int lines = std::min(bar, length);
      while (lines > 0 && IdleRow(u, static_cast<std::size_t>(start + lines - 1))) --lines;
      // The length is part of the key because the same notes followed by a different amount of
      // silence need different patterns. Equal patterns thus always have equal lengths, which Fold
      // relies on.
      std::vector<std::uint8_t> key = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
      for (int r = start; r < start + lines; ++r)
        key.insert(key.end(), u.rows[static_cast<std::size_t>(r)].begin(), u.rows[static_cast<std::size_t>(r)].end());
      // Offers the next free index in patterns_; a key already present keeps its old index and no
      // pattern is added. The map is local to this call, so units never share patterns, though the
      // indices run across all units.
      auto [it, fresh] = known.emplace(key, static_cast<int>(patterns_.size()));
      if (fresh) {
        // The map already contains the new key here, so each unit's patterns are numbered from 1.
        const int number = static_cast<int>(known.size());
        patterns_.push_back(
            {names_[static_cast<std::size_t>(k)] + "_" + std::to_string(number), k, start, lines, length});
      }
      segments.emplace_back(start, it->second);
    }
    Fold(k, segments);
  }

  // Greedy: at each segment, the sequence of up to 16 patterns that repeats
  // longest from there becomes one placement; segments that start no repeat
  // are gathered into one placement that plays them in turn.
  void Fold(int k, const std::vector<std::pair<int, int>>& segments) {
    const std::size_t count = segments.size();
    Placement loose;
    auto flush = [&]() {
      if (!loose.sequence.empty()) placements_.push_back(loose);
      loose.sequence.clear();
    };
    for (std::size_t i = 0; i < count;) {
      std::size_t best_period = 1;
      std::size_t best_times = 1;
      // Tries every period that still leaves room for at least one repeat after the first pass.
      for (std::size_t p = 1; p <= kMaxSequence && i + 2 * p <= count; ++p) {
        std::size_t times = 1;
        // Compares the first pass with each following one by pattern index only. Start rows always
        // differ, and need no check because segments follow each other without gaps.
        while (i + (times + 1) * p <= count &&
               std::equal(segments.begin() + static_cast<std::ptrdiff_t>(i),
                          segments.begin() + static_cast<std::ptrdiff_t>(i + p),
                          segments.begin() + static_cast<std::ptrdiff_t>(i + times * p),
                          [](const auto& a, const auto& b) { return a.second == b.second; })) {
          ++times;
        }
        // The choice that covers the most segments wins, and a tie keeps the shorter period. For A
        // A A A, period 1 covers 4 with 4 plays and period 2 also covers 4, so A repeated 4 times
        // stays. For A B A B A B, period 2 covers all 6.
        if (times >= 2 && p * times > best_period * best_times) {
          best_period = p;
          best_times = times;
        }
      }
      if (best_times == 1) {
        // The first loose segment fixes the start row of the placement being gathered.
        if (loose.sequence.empty()) loose = {segments[i].first, k, {}, 1};
        loose.sequence.push_back(segments[i].second);
        ++i;
        continue;
      }
      // Loose segments come before this repeat, so they are closed off first; the next loose one
      // then begins a new placement with its own start.
      flush();
      Placement p{segments[i].first, k, {}, static_cast<int>(best_times)};
      for (std::size_t j = 0; j < best_period; ++j) p.sequence.push_back(segments[i + j].second);
      placements_.push_back(p);
      i += best_period * best_times;
    }
    flush();
  }

  void Patterns() {
    for (const PatternText& p : patterns_) {
      const UnitRows& u = rows_[static_cast<std::size_t>(p.unit)];
      // Columns that stay idle throughout the pattern are left out of its grid. At least one
      // remains, since a pattern's last written line is never idle.
      std::vector<std::size_t> shown;
      for (std::size_t c = 0; c < u.columns.size(); ++c) {
        for (int r = p.first; r < p.first + p.lines; ++r) {
          if (u.rows[static_cast<std::size_t>(r)][c] != u.columns[c].idle) {
            shown.push_back(c);
            break;
          }
        }
      }
      // The first line of cells holds the column names, so they are measured and padded together
      // with the values.
      std::vector<std::vector<std::string>> cells(1);
      for (std::size_t c : shown) cells[0].push_back(u.columns[c].name);
      for (int r = p.first; r < p.first + p.lines; ++r) {
        std::vector<std::string> line;
        for (std::size_t c : shown) {
          line.push_back(FormatCell(u.rows[static_cast<std::size_t>(r)][c], u.columns[c], options_.units));
        }
        cells.push_back(std::move(line));
      }
      std::vector<std::size_t> width(shown.size(), 0);
      for (const auto& line : cells) {
        for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
      }
      std::string& t = song_.text;
      t += "\n[pattern." + p.name + "]\nunit = " + Quoted(names_[static_cast<std::size_t>(p.unit)]) + "\n";
      if (p.length != p.lines) t += "length = " + std::to_string(p.length) + "\n";
      t += "grid = '''\n";
      for (const auto& line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
          text += line[c];
          // The last column gets no padding, which avoids trailing spaces.
          if (c + 1 < line.size()) text += std::string(width[c] - line[c].size() + 1, ' ');
        }
        t += text + "\n";
      }
      t += "'''\n";
    }
  }

  void Arrangement() {
    // Placements were collected unit by unit; the list reads in song order instead, with units in
    // index order where they start on the same row. Nothing refers to placements by index, so
    // reordering them is harmless.
    std::stable_sort(placements_.begin(), placements_.end(), [](const Placement& a, const Placement& b) {
      return a.at != b.at ? a.at < b.at : a.unit < b.unit;
    });
    std::string& t = song_.text;
    t += "\n[arrangement]\nplay = [\n";
    for (const Placement& p : placements_) {
      t += "  { at = " + std::to_string(p.at) + ", pattern = ";
      if (p.sequence.size() == 1) {
        t += Quoted(patterns_[static_cast<std::size_t>(p.sequence[0])].name);
      } else {
        t += "[";
        for (std::size_t i = 0; i < p.sequence.size(); ++i) {
          t += (i ? ", " : "") + Quoted(patterns_[static_cast<std::size_t>(p.sequence[i])].name);
        }
        t += "]";
      }
      if (p.repeat > 1) t += ", repeat = " + std::to_string(p.repeat);
      t += " },\n";
    }
    t += "]\n";
  }

  const SongModule& m_;
  const DecompileOptions& options_;
  std::vector<std::string> names_;
  std::vector<UnitRows> rows_;
  std::vector<PatternText> patterns_;
  std::vector<Placement> placements_;
  DecompiledSong song_;
};

}  // namespace

DecompiledSong DecompileModule(const SongModule& module, const DecompileOptions& options) {
  return Decompiler(module, options).Run();
}

}  // namespace qel
