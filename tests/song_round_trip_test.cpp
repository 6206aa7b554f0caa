// Module → song source → module gives back the same bytes: for the built-in
// song and for generated modules that use every unit type and every oddity
// the module reader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "song/builtin_module.h"
#include "song/module_writer.h"
#include "song/song_columns.h"
#include "song/song_compiler.h"
#include "song/song_decompiler.h"
#include "tests/test_support.h"

namespace qel {
namespace {

class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

 private:
  std::uint32_t state_;
};

// Cells that stress the notation: the idle values, 255 everywhere, note
// bytes with semitone nibbles 0 and 13..15, octave nibbles 0 and above 10
// (no name fits them) and the last named ones, and runs of
// equal rows so the arrangement folds repeats.
std::uint8_t Cell(Random& random) {
  constexpr std::uint8_t kOdd[] = {0, 255, 0x4D, 0x0E, 0xF0, 0xAF, 0x41, 0x9C, 0x10, 0x0C, 0xAC, 0xB1};
  const int pick = random.Below(10);
  if (pick < 4) return 255;
  if (pick < 6) return 0;
  if (pick < 8) return kOdd[random.Below(12)];
  return random.Byte();
}

void FillRows(UnitPlan& u, int rows, Random& random) {
  const int columns = u.type == 0 ? 3 : ColumnCount(u.type, u.voices);
  std::vector<std::vector<std::uint8_t>> bar;
  for (int r = 0; r < rows; ++r) {
    if (r % 8 == 0 && random.Below(3) == 0 && !bar.empty()) {
      // Repeat an earlier bar as it stood.
      for (int i = 0; i < 8 && r < rows; ++i, ++r) u.rows.push_back(bar[static_cast<std::size_t>(i) % bar.size()]);
      --r;
      continue;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(columns));
    const bool quiet = random.Below(3) == 0;
    for (std::uint8_t& c : row) c = quiet ? 255 : Cell(random);
    if (bar.size() < 8) bar.push_back(row);
    u.rows.push_back(std::move(row));
  }
}

// Master track rows with tempo changes that keep every row within a buffer.
void MasterRows(UnitPlan& u, int rows, Random& random) {
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t lines = random.Below(2) ? 255 : static_cast<std::uint8_t>(1 + random.Below(8));
    const std::uint8_t tempo = random.Below(2) ? 255 : static_cast<std::uint8_t>(30 + random.Below(220));
    u.rows.push_back({random.Byte(), lines, tempo});
  }
}

SamplePlan Sample(std::uint8_t slot, Random& random) {
  SamplePlan s;
  s.slot = slot;
  for (std::uint8_t& b : s.source_format) b = random.Byte();
  if (slot == 1) s.source_format[0] = 1;  // reads like PCM; must still be kept as it stands
  const int lengths[] = {0, 1, 65, 130, 333};
  s.data.resize(static_cast<std::size_t>(lengths[random.Below(5)]));
  for (std::uint8_t& b : s.data) b = random.Byte();
  s.decoded_size = static_cast<std::int32_t>(random.Next() % 100000);
  return s;
}

ModulePlan Generated(std::uint32_t seed, bool derived_order) {
  Random random(seed);
  ModulePlan m;
  m.tempo = static_cast<std::uint8_t>(30 + random.Below(200));
  m.lines_per_beat = static_cast<std::uint8_t>(1 + random.Below(8));
  m.song_length = seed % 2 ? -5 : random.Below(5000);
  // Every type byte with a class, types without a block (10..14, above 20),
  // a DrumSynth with a voice count it ignores, voiced types with 0 and many
  // voices, and three master tracks (one empty).
  struct Kind {
    std::uint8_t type;
    int voices;
  };
  const Kind kinds[] = {{0, 0},   {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 3},   {7, 10}, {8, 0},
                        {9, 0},   {10, 0}, {15, 2}, {16, 1}, {17, 4}, {18, 1}, {19, 0},  {20, 1}, {12, 9},
                        {200, 0}, {0, 0},  {18, 3}, {18, 0}, {20, 0}, {1, 5},  {20, 10}, {0, 0},  {7, 0}};
  for (const Kind& k : kinds) {
    UnitPlan u;
    u.type = k.type;
    u.voices = static_cast<std::uint8_t>(k.voices);
    u.first_active = static_cast<std::uint16_t>(random.Below(3) == 0 ? 0 : random.Next());
    u.last_active = static_cast<std::uint16_t>(random.Below(3) == 0 ? 65535 : random.Next());
    const int row_counts[] = {0, 1, 5, 16, 37, 300};
    const int rows = row_counts[random.Below(6)];
    if (k.type == 0) {
      MasterRows(u, &k == &kinds[25] ? 0 : rows, random);
    } else if (UnitType(k.type).kind != UnitKind::kNone) {
      FillRows(u, rows, random);
    }
    m.units.push_back(std::move(u));
  }
  // Samplers whose records come in odd slot orders; one has none.
  for (int slot : {2, 0, 1}) m.units[14].samples.push_back(Sample(static_cast<std::uint8_t>(slot), random));
  for (int slot : {1, 0}) m.units[20].samples.push_back(Sample(static_cast<std::uint8_t>(slot), random));

  const int n = static_cast<int>(m.units.size());
  for (int r = 0; r < 40; ++r) {
    RoutePlan route{static_cast<std::uint8_t>(random.Below(n)), static_cast<std::uint8_t>(random.Below(n)),
                    static_cast<std::uint8_t>(random.Below(3) ? 255 : random.Byte())};
    if (derived_order && route.source > route.destination && route.destination != 0)
      std::swap(route.source, route.destination);
    m.routes.push_back(route);
  }
  for (int k = 0; k < n; ++k) m.render_order.push_back(static_cast<std::uint8_t>(k));
  if (derived_order) {
    m.render_order = *DeriveRenderOrder(n, m.routes, nullptr);
  } else {
    for (int k = n - 1; k > 0; --k)
      std::swap(m.render_order[static_cast<std::size_t>(k)],
                m.render_order[static_cast<std::size_t>(random.Below(k + 1))]);
  }
  return m;
}

class SongRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  // Decompiles `bytes`, writes the source and its samples, compiles them back.
  std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& bytes, int pattern_rows,
                                      std::string* text = nullptr, bool units = false) {
    ModuleError error;
    const std::optional<SongModule> module = ReadModule(bytes, &error);
    EXPECT_TRUE(module.has_value()) << error.message;
    if (!module) return {};
    DecompileOptions options;
    options.pattern_rows = pattern_rows;
    options.sample_prefix = "song_";
    options.units = units;
    const DecompiledSong song = DecompileModule(*module, options);
    for (const SongFile& f : song.samples) Write(f.name, f.bytes);
    Write("song.toml", std::vector<std::uint8_t>(song.text.begin(), song.text.end()));
    if (text != nullptr) *text = song.text;
    try {
      return CompileSongFile(dir + "/song.toml");
    } catch (const SongError& e) {
      ADD_FAILURE() << e.what() << "\n" << song.text;
      return {};
    }
  }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::string dir;
};

TEST_F(SongRoundTripTest, BuiltinSongSourceIsTheEmbeddedModule) {
  const std::vector<std::uint8_t> compiled = CompileSongFile(QEL_SOURCE_DIR "/song/builtin.toml");
  const auto builtin = BuiltinModule();
  EXPECT_TRUE(std::equal(compiled.begin(), compiled.end(), builtin.begin(), builtin.end()));
  EXPECT_EQ(RoundTrip(compiled, 0), compiled);
  EXPECT_EQ(RoundTrip(compiled, 0, nullptr, true), compiled);
}

TEST_F(SongRoundTripTest, GeneratedModules) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const bool derived = seed % 3 == 0;
    std::vector<std::uint8_t> bytes = WriteModule(Generated(seed, derived));
    if (seed == 2) {
      bytes[0] = 'X';  // the reader accepts a wrong magic and bytes after the last block
      bytes.insert(bytes.end(), {7, 0, 255});
    }
    for (int pattern_rows : {0, 1, 7, 64}) {
      std::string text;
      EXPECT_EQ(RoundTrip(bytes, pattern_rows, &text), bytes) << "seed " << seed << ", pattern rows " << pattern_rows;
      EXPECT_EQ(RoundTrip(bytes, pattern_rows, nullptr, true), bytes) << "in units: seed " << seed;
      EXPECT_EQ(text.find("render_order ="), derived ? std::string::npos : text.find("render_order =")) << seed;
      if (HasFailure()) return;
    }
  }
}

TEST_F(SongRoundTripTest, DecompiledSourceFoldsRepeatsAndListsSettings) {
  ModulePlan m = test::SilentPlan(96);
  UnitPlan keys;
  keys.type = 20;
  keys.voices = 1;
  keys.rows.assign(96, std::vector<std::uint8_t>(30, 255));
  for (auto& row : keys.rows) row[29] = 0;
  for (const ColumnInfo& c : UnitType(20).parameters) keys.rows[0][static_cast<std::size_t>(c.index)] = c.default_value;
  keys.rows[0][12] = 100;  // the one setting away from its default
  for (int bar = 0; bar < 4; ++bar) keys.rows[static_cast<std::size_t>(bar) * 16][29] = bar % 2 ? 0x43 : 0x41;
  keys.rows[66][29] = 255;
  m.units.push_back(keys);
  m.render_order = {1, 0};
  std::string text;
  const std::vector<std::uint8_t> bytes = WriteModule(m);
  EXPECT_EQ(RoundTrip(bytes, 0, &text), bytes);
  // The comment says what the byte gives; written in units, which byte it is.
  EXPECT_NE(text.find("[unit.init]\ncutoff = 100  # 3.391 kHz\n"), std::string::npos) << text;
  std::string in_units;
  EXPECT_EQ(RoundTrip(bytes, 0, &in_units, true), bytes);
  EXPECT_NE(in_units.find("[unit.init]\ncutoff = \"3.39 kHz\"  # byte 100\n"), std::string::npos) << in_units;
  EXPECT_NE(text.find("[pattern.unison_synth_1_1]\nunit = \"unison_synth_1\"\nlength = 16\ngrid = '''\nnote\nC-3\n'''"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "[pattern.unison_synth_1_3]\nunit = \"unison_synth_1\"\nlength = 32\ngrid = '''\nnote\n---\n---\nOFF\n'''"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("{ at = 0, pattern = [\"unison_synth_1_1\", \"unison_synth_1_2\"], repeat = 2 },\n"
                      "  { at = 64, pattern = \"unison_synth_1_3\" },"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# render_order follows from the routes."), std::string::npos);
}

// A row 0 that keeps a parameter (255) where its default is another value is
// written out, and a unit with no rows says so, or compiling would give them
// their defaults.
TEST_F(SongRoundTripTest, SettingsAwayFromTheDefaultsSurvive) {
  ModulePlan m = test::SilentPlan(4);
  UnitPlan keys;
  keys.type = 20;
  keys.voices = 1;
  keys.rows.assign(1, std::vector<std::uint8_t>(30, 255));
  keys.rows[0][29] = 0;
  m.units.push_back(keys);
  UnitPlan echo;
  echo.type = 5;
  m.units.push_back(echo);
  m.render_order = {1, 2, 0};
  std::string text;
  const std::vector<std::uint8_t> bytes = WriteModule(m);
  EXPECT_EQ(RoundTrip(bytes, 0, &text), bytes);
  EXPECT_NE(text.find("\ncutoff = 255          # 255: no change, the unit's own starting value\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("type = \"Delay\"\nrows = 0\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qel
