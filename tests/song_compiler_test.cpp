// The song source compiler: what each construct of the format writes into the
// module, compared with modules built directly by the module writer, and the
// messages for broken sources.
#include "song/song_compiler.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <tuple>

#include "engine/unit_types.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"
#include "song/song_columns.h"
#include "song/wav_file.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Row = std::vector<std::uint8_t>;

// Row 0 of a unit that a song leaves unset: its parameters at their
// documented defaults, the rest of `idle` as it is.
Row FirstRow(std::uint8_t type, Row idle) {
  // The loop writes by column index into the caller's copy, so idle must already be as wide as the
  // unit's row; indexing does not grow a vector. Cells that no parameter names, such as the note
  // cells, keep what idle held.
  for (const ColumnInfo& c : UnitType(type).parameters) idle[static_cast<std::size_t>(c.index)] = c.default_value;
  return idle;
}

// Returns the message as a value, so tests can compare its start with a plain string. The path is
// both the prefix of each position in the message and the place from which a song's sample files
// are found, which is why the sample tests pass a path inside their own directory.
std::string CompileError(const std::string& source, const std::string& path = "song.toml") {
  try {
    CompileSong(source, path);
  } catch (const SongError& e) {
    return e.what();
  }
  // A source that compiles when it should not yields this text, so the failed comparison shows
  // what happened. Exceptions other than SongError are not caught here and reach the test
  // framework.
  return "(compiled)";
}

TEST(SongCompilerTest, EveryConstructWritesTheCellsItDescribes) {
  // Units are numbered in the order of their tables: mix 0, keys 1, hits 2, echo 3. The expected
  // rows, routes and render order below all use these numbers.
  const std::string source = R"(
[song]
tempo = 120
lines_per_beat = 4
length = 10

[[unit]]
name = "mix"
type = "MasterTrack"
[unit.init]
tempo = 140

[[unit]]
name = "keys"
type = "UnisonSynth"
voices = 2
active = [2, 9]
[unit.init]
cutoff = 100
note = "C-3"

[[unit]]
name = "hits"
type = 1
rows = 8

[[unit]]
name = "echo"
type = "Delay"

[routing]
routes = [
  { from = "keys", to = "echo", amount = 90 },
  { from = "echo", to = "mix" },
  { from = "hits", to = "echo" },
]

[pattern.chord]
unit = "keys"
length = 3
grid = '''
note  note.1  cutoff   # trailing words after a '#' are a comment
F#2   $4D     ..

OFF   ---     7
'''

[pattern.sweep]
unit = "keys"
grid = '''
cutoff
..
50
'''

[pattern.beat]
length = 4
grid = '''
tone noise
200  0
'''

[arrangement]
play = [
  { at = 1, pattern = "chord", repeat = 2 },
  { at = 6, pattern = "sweep" },
  { at = 0, pattern = ["beat", "beat"], unit = "hits" },
]
)";
  ModulePlan expected;
  expected.tempo = 120;
  expected.lines_per_beat = 4;
  expected.song_length = 10;
  expected.units.resize(4);
  // The mix has a single row although the song is 10 rows long. Its init value lands in the third
  // cell, and the other two stay 255 rather than taking defaults as the other units' row 0 does.
  expected.units[0].rows = {{255, 255, 140}};

  // This reference points into expected.units, which got its final size above. Growing that vector
  // while keys is in use would leave the reference dangling.
  UnitPlan& keys = expected.units[1];
  keys.type = 20;
  keys.voices = 2;
  keys.first_active = 2;
  keys.last_active = 9;
  // A keys row is 29 parameter cells followed by one note cell for each of the 2 voices, 31 in
  // all. An idle parameter cell is 255, while an idle note cell is 0.
  const Row idle = [] {
    Row r(31, 255);
    r[29] = r[30] = 0;
    return r;
  }();
  // The source gives keys no rows key, so its length follows from the placements. The chord of
  // length 3 placed at row 1 and repeated covers rows 1 to 6, and the two-row sweep at row 6
  // reaches row 7, which makes 8 rows.
  keys.rows.assign(8, idle);
  // Defaults come first and the init values go on top. In the other order FirstRow would overwrite
  // the cutoff in cell 12 with its default.
  keys.rows[0] = FirstRow(20, idle);
  keys.rows[0][12] = 100;
  keys.rows[0][29] = 0x41;  // C-3
  // The two copies of the chord start at row 1 and, one pattern length of 3 later, at row 4. The
  // blank line in the grid is not a row, so OFF stands directly after F#2, and the third row of
  // each copy is padding that writes nothing.
  for (int at : {1, 4}) {
    keys.rows[at][29] = 0x37;  // F#2
    keys.rows[at][30] = 0x4D;
    keys.rows[at + 1][29] = 255;
    keys.rows[at + 1][30] = 0;
    keys.rows[at + 1][12] = 7;
  }
  keys.rows[7][12] = 50;  // the sweep's `..` leaves row 6 alone
  expected.units[2].type = 1;
  // A drum row has 17 cells, the last three of which idle at 0 instead of 255. The 8 rows come
  // from the unit's own rows key.
  expected.units[2].rows.assign(8, [] {
    Row r(17, 255);
    r[14] = r[15] = r[16] = 0;
    return r;
  }());
  expected.units[2].rows[0] = FirstRow(1, expected.units[2].rows[0]);
  // The list of two beats puts the second one where the first ends, at row 4, since the pattern's
  // length is 4 although its grid has one row. The tone and noise columns are cells 14 and 16;
  // cell 15 is not named in the grid and stays idle. The pattern names no unit, so the placement
  // does.
  for (int at : {0, 4}) {
    expected.units[2].rows[at][14] = 200;
    expected.units[2].rows[at][16] = 0;
  }
  expected.units[3].type = 5;
  // The echo is never written to, yet it gets a row 0 of its defaults.
  expected.units[3].rows.assign(1, FirstRow(5, Row(static_cast<std::size_t>(ColumnCount(5, 0)), 255)));
  // Routes keep the order of the source, as source unit, destination unit and amount. A route
  // without an amount gets 255.
  expected.routes = {{1, 3, 90}, {3, 0, 255}, {2, 3, 255}};
  // Keys and hits both feed the echo and the echo feeds the mix, so 1 and 2 come before 3, and 0
  // is last.
  expected.render_order = {1, 2, 3, 0};
  // The comparison covers the whole module byte for byte, so a difference in any header field, row
  // or route fails here.
  EXPECT_EQ(CompileSong(source, "song.toml"), WriteModule(expected));
}

TEST(SongCompilerTest, HeaderDefaultsAndByteLevelFields) {
  const std::string source = R"(
[song]
tempo = 30
lines_per_beat = 1
magic = [0x51, 0x45, 0x4B, 0x21]
trailing_bytes = [1, 2, 3]

[[unit]]
name = "mix"
type = "MasterTrack"
rows = 0

[[unit]]
name = "gap"
type = 12

[[unit]]
name = "drums"
type = "DrumSynth"
voices = 5
rows = 3
)";
  // Unit 0 stays as the plan creates it, because rows = 0 in the source suppresses even the row of
  // init values. The gap of type 12 likewise has no rows.
  ModulePlan expected;
  expected.tempo = 30;
  expected.lines_per_beat = 1;
  // The source has no length key, so the song takes the 3 rows of the drums over the 0 of the
  // other two units.
  expected.song_length = 3;  // the longest unit
  expected.units.resize(3);
  expected.units[1].type = 12;
  expected.units[2].type = 1;
  // The voice count is stored in the unit, yet a drum row stays 17 cells wide, the same as in a
  // DrumSynth with no voices given.
  expected.units[2].voices = 5;
  Row idle(17, 255);
  idle[14] = idle[15] = idle[16] = 0;
  expected.units[2].rows.assign(3, idle);
  expected.units[2].rows[0] = FirstRow(1, idle);
  expected.render_order = {1, 2, 0};
  // The magic and the trailing bytes are patched into the finished bytes. Only the fourth byte of
  // the magic in the source differs from what the writer puts there, so one assignment is enough,
  // and the three extra bytes go after everything else.
  std::vector<std::uint8_t> bytes = WriteModule(expected);
  bytes[3] = 0x21;
  bytes.insert(bytes.end(), {1, 2, 3});
  EXPECT_EQ(CompileSong(source, "song.toml"), bytes);
}

TEST(SongCompilerTest, DerivedRenderOrder) {
  // A route is written as source, destination and amount, and order is the full list of units in
  // the order they are rendered.
  struct Case {
    const char* name;
    int units;
    std::vector<RoutePlan> routes;
    std::vector<std::uint8_t> order;
  };
  // In the diamond, unit 4 feeds 1 and 2, which both feed 3. At first only 4 has nothing to wait
  // for; after it 1 and 2 are ready together and the lower number goes first, giving 4, 1, 2, 3,
  // 0. In the case after it, only the route from 2 to 1 counts, so 2 precedes 1.
  const Case cases[] = {
      {"no routes: unit order, mix last", 4, {}, {1, 2, 3, 0}},
      {"a chain written backwards", 4, {{3, 2, 255}, {2, 1, 255}, {1, 0, 255}}, {3, 2, 1, 0}},
      {"a diamond: the lowest ready unit first",
       5,
       {{4, 2, 1}, {4, 1, 1}, {1, 3, 1}, {2, 3, 1}, {3, 0, 1}},
       {4, 1, 2, 3, 0}},
      {"routes out of the mix and to itself bind nothing", 3, {{0, 1, 1}, {2, 2, 1}, {2, 1, 1}}, {2, 1, 0}},
      {"a single unit", 1, {}, {0}},
  };
  for (const Case& c : cases) {
    // These cases have an order, so no list for the units of a cycle is passed.
    const auto order = DeriveRenderOrder(c.units, c.routes, nullptr);
    ASSERT_TRUE(order.has_value()) << c.name;
    EXPECT_EQ(*order, c.order) << c.name;
  }
  // Units 1 and 2 feed each other, and 3 feeds the loop without being on it. No order exists, and
  // the cycle reported must hold just 1 and 2, not each unit that is left unordered or touches the
  // loop.
  std::vector<int> cycle;
  EXPECT_FALSE(DeriveRenderOrder(4, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}}, &cycle).has_value());
  EXPECT_EQ(cycle, (std::vector<int>{1, 2}));
}

// The route named is the first whose arrival closes a loop, and the loop runs
// from its source through its destination back.
TEST(SongCompilerTest, TheRouteThatClosesACycle) {
  // The route is an index into routes counted from 0, or -1 when no route closes a loop, in which
  // case units is empty.
  struct Case {
    const char* name;
    std::vector<RoutePlan> routes;
    int route;
    std::vector<int> units;
  };
  // In the branch case, the routes 1 to 3 and 3 to 4 are harmless until route 3 leads from 4 back
  // to 1. The loop is then listed from that route's source: 4, 1, 3. Unit 2 hangs off the loop as
  // a dead end and must not appear.
  const Case cases[] = {
      {"two units", {{1, 2, 1}, {3, 4, 1}, {2, 1, 1}}, 2, {2, 1}},
      {"three units", {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}}, 2, {3, 1, 2}},
      {"a branch off the loop", {{1, 2, 1}, {1, 3, 1}, {3, 4, 1}, {4, 1, 1}}, 3, {4, 1, 3}},
      {"through the mix and to itself: no cycle", {{1, 0, 1}, {0, 1, 1}, {2, 2, 1}}, -1, {}},
  };
  for (const Case& c : cases) {
    const ClosedCycle closed = FindClosingRoute(5, c.routes);
    EXPECT_EQ(closed.route, c.route) << c.name;
    EXPECT_EQ(closed.units, c.units) << c.name;
  }
}

// Each warning ends with a newline, so the result shows both how many there are and their order,
// and an empty string means that none was given.
std::string Warnings(const std::string& source) {
  std::string text;
  for (const SongWarning& w : CompileNamedSong(source, "song.toml").warnings) text += w.Text() + "\n";
  return text;
}

// The traps that compile but do not play as written each draw one warning at
// the place to fix; their near misses draw none.
TEST(SongCompilerTest, WarningsPointAtTheTraps) {
  const std::string keys =
      "[song]\ntempo = 125\nlines_per_beat = 4\nlength = 32\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n"
      "[[unit]]\nname = \"keys\"\ntype = \"UnisonSynth\"\nactive = [0, 24]\n"
      "[pattern.c]\nunit = \"keys\"\ngrid = '''\nnote\nC-4\n'''\n"
      "[pattern.f]\nunit = \"keys\"\ngrid = '''\nnote\nF-4\n'''\n"
      "[pattern.bar]\nunit = \"keys\"\nlength = 16\ngrid = '''\nnote\nA-4\n'''\n"
      "[arrangement]\nplay = [\n";  // line 33 holds the placements
  // This is the common tail of the warning for the sequence of c and f placed at row 0. Pattern c
  // is one row long, so f starts at row 1.
  const std::string kShort =
      " in this sequence are shorter than a beat (4 rows), so they start at rows 0, 1; a pattern's length sets where "
      "the next one starts (length = 16 is a bar of 4 beats)\n";
  struct Case {
    const char* name;
    std::string play;
    std::string warnings;
  };
  // In the first case c fills row 0, bar starts at row 1 and lasts 16 rows, so f lands on row 17
  // and the second c on 18. The column points at the first short pattern in the list. In the
  // repeat case, bar starts at rows 0, 16 and 32, and only the last start lies past a song of 32
  // rows.
  const Case cases[] = {
      {"one-row patterns in a sequence", "{ at = 0, pattern = [\"c\", \"bar\", \"f\", \"c\"] }",
       "song.toml:33:22: warning: patterns \"c\", \"f\", \"c\" in this sequence are shorter than a beat (4 rows), "
       "so they start at rows 0, 17, 18; a pattern's length sets where the next one starts (length = 16 is a bar of "
       "4 beats)\n"},
      {"a pattern never placed", "{ at = 0, pattern = \"c\" }, { at = 1, pattern = \"bar\" }",
       "song.toml:18:1: warning: pattern \"f\" is never placed; expected it in [arrangement] play\n"},
      {"past the song's length",
       "{ at = 32, pattern = \"bar\" }, { at = 0, pattern = \"c\" }, { at = 4, pattern = \"f\" }",
       "song.toml:33:8: warning: pattern \"bar\" placed at row 32 writes nothing the song plays: the song is 32 rows "
       "long\n"},
      // A song cut short by its length: one warning at the length, not one
      // per placement after the cut.
      {"many placements past the song's length",
       "{ at = 32, pattern = \"bar\" }, { at = 48, pattern = \"c\" }, { at = 52, pattern = \"c\" }, "
       "{ at = 0, pattern = \"f\" }, { at = 60, pattern = \"c\" }",
       "song.toml:4:10: warning: length = 32 ends the song before 4 placements start, the first at 33:8 (pattern "
       "\"bar\" at row 32); they write nothing the song plays\n"},
      {"repeats past the song's length",
       "{ at = 0, pattern = \"bar\", repeat = 3 }, { at = 0, pattern = [\"c\", \"f\"] }",
       "song.toml:33:8: warning: pattern \"bar\" placed at row 32 writes nothing the song plays: the song is 32 rows "
       "long (this placement's patterns from that row on are never heard)\n"
       "song.toml:33:63: warning: patterns \"c\", \"f\"" +
           kShort},
      {"past the unit's active rows", "{ at = 24, pattern = \"bar\" }, { at = 0, pattern = [\"c\", \"f\"] }",
       "song.toml:33:8: warning: pattern \"bar\" placed at row 24 writes nothing the song plays: unit \"keys\" is "
       "active up to row 24\n"
       "song.toml:33:52: warning: patterns \"c\", \"f\"" +
           kShort},
      // Row 23 sounds at row position 24, the last active one; a one-row
      // pattern repeated is a roll; a short pattern that ends a sequence
      // pushes nothing.
      {"near misses",
       "{ at = 23, pattern = \"c\" }, { at = 0, pattern = \"c\", repeat = 8 }, { at = 0, pattern = [\"bar\", \"f\"] }",
       ""},
  };
  for (const Case& c : cases) {
    // The whole text is compared, so an additional warning fails a case just as a missing one
    // does.
    EXPECT_EQ(Warnings(keys + c.play + "]\n"), c.warnings) << c.name;
  }
}

TEST(SongCompilerTest, CellNotation) {
  // The fields are the name, the idle byte and whether the column holds notes. The idle byte
  // matters below, since a cell that is left alone stands for 0 in a note column and 255 in a
  // parameter column.
  const SongColumn note{"note", 0, true};
  const SongColumn parameter{"cutoff", 255, false};
  struct Case {
    const char* token;
    const SongColumn* column;
    int byte;  // -1: left alone, -2: an error
  };
  // The high digit of a note byte is the written octave plus 1 and the low digit the semitone plus
  // 1: A-4 is 0x5A, from octave 4 and semitone 9. Accidentals may cross an octave, so Cb4 is B-3
  // (0x4C) and B#3 is C-4 (0x51). A flat is a small b, hence BB3 is refused, and a hex byte needs
  // exactly two digits.
  const Case cases[] = {
      // A name is the pitch a saw sounds at, an octave below the NoteByte's.
      {"A-4", &note, 0x5A},     {"C-3", &note, 0x41},    {"F#2", &note, 0x37},    {"B-9", &note, 0xAC},
      {"c#0", &note, 0x12},     {"Bb3", &note, 0x4B},    {"A#3", &note, 0x4B},    {"Db4", &note, 0x52},
      {"Cb4", &note, 0x4C},     {"B#3", &note, 0x51},    {"Cb0", &note, 0x0C},    {"E#2", &note, 0x36},
      {"BB3", &note, -2},       {"A-", &note, -2},       {"OFF", &note, 255},     {"---", &note, 0},
      {"$4D", &note, 0x4D},     {"$f0", &note, 0xF0},    {"13", &note, 13},       {"..", &note, -1},
      {".", &parameter, -1},    {"...", &parameter, -1}, {"0", &parameter, 0},    {"255", &parameter, 255},
      {"$FF", &parameter, 255}, {"256", &parameter, -2}, {"C-4", &parameter, -2}, {"H-4", &note, -2},
      {"C-", &note, -2},        {"C#10", &note, -2},     {"$4", &note, -2},       {"$4G", &note, -2},
      {"12a", &parameter, -2},  {"OFF", &parameter, -2}, {"-1", &parameter, -2},
  };
  for (const Case& c : cases) {
    // The cell starts with a value in it, so a token such as `..` passes only if the parser clears
    // the cell instead of leaving it untouched.
    std::optional<std::uint8_t> cell = 77;
    std::string error;
    const bool ok = ParseCell(c.token, *c.column, &cell, &error);
    EXPECT_EQ(ok, c.byte != -2) << c.token;
    if (c.byte >= 0) {
      EXPECT_EQ(cell, std::optional<std::uint8_t>(c.byte)) << c.token;
    } else if (c.byte == -1) {
      EXPECT_FALSE(cell.has_value()) << c.token;
    } else {
      EXPECT_NE(error.find("expected"), std::string::npos) << c.token << ": " << error;
    }
  }
  // Every byte the decompiler writes reads back as itself (idle parameter
  // cells read as "left alone", which leaves them idle).
  for (const SongColumn* column : {&note, &parameter}) {
    // Both kinds of column go through all 256 bytes. A token that reads as left alone is turned
    // back into the column's idle byte before the comparison, which is how 255 in a parameter
    // column survives.
    for (int b = 0; b < 256; ++b) {
      std::optional<std::uint8_t> cell;
      std::string error;
      const std::string token = FormatCell(static_cast<std::uint8_t>(b), *column);
      ASSERT_TRUE(ParseCell(token, *column, &cell, &error)) << token;
      EXPECT_EQ(cell.value_or(column->idle), b) << token;
    }
  }
  // These bytes have no name of their own: the low digit of 0x4D is past the 12 semitones, 0x0C
  // lies below octave 0 although Cb0 reads as it, and 0xB1 lies above B-9. They are written in
  // hex, and a black key is written as a sharp, A#3 rather than Bb3.
  EXPECT_EQ(FormatCell(0x4D, note), "$4D");
  EXPECT_EQ(FormatCell(0x0C, note), "$0C");
  EXPECT_EQ(FormatCell(0xB1, note), "$B1");
  EXPECT_EQ(FormatCell(0x5A, note), "A-4");
  EXPECT_EQ(FormatCell(0xAC, note), "B-9");
  EXPECT_EQ(FormatCell(0x4B, note), "A#3");
}

// A chord cell writes what its notes written out in the voices' columns
// write, and a transposed placement what its pattern written a few
// semitones away writes: each source compiles to the bytes of its spelled
// twin.
TEST(SongCompilerTest, ChordsAndTranspositionWriteTheNotesSpelledOut) {
  // The placement text is pasted inside the inline table right after the pattern's name, so a case
  // that adds a key must begin it with a comma. The unit has 4 voices, enough for the four-note
  // chords.
  const auto song = [](const std::string& grid, const std::string& placement) {
    return "[song]\ntempo = 120\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n"
           "[[unit]]\nname = \"pad\"\ntype = \"WavetableSynth\"\nvoices = 4\n"
           "[pattern.p]\nunit = \"pad\"\ngrid = '''\n" +
           grid + "'''\n[arrangement]\nplay = [{ at = 0, pattern = \"p\"" + placement + " }]\n";
  };
  struct Case {
    const char* name;
    std::string grid;
    std::string placement;
    std::string spelled;  // the same song with a plain placement
  };
  // A chord fills the voice it stands in and the ones after it: Am:3 is A-3 C-4 E-4 in voices 0 to
  // 2. The slash in F/A:3 moves the A below the root, giving A-2 F-3 C-4. Transposing leaves OFF
  // and --- as they are, while a hex byte that has a note name moves too: $45 is E-3, and 12
  // semitones up it is $55.
  const Case cases[] = {
      {"a progression", "note\nAm:3\nF/A:3\nCmaj7:4\n..\nG7:3\n", "",
       "note note.1 note.2 note.3\nA-3 C-4 E-4\nA-2 F-3 C-4\nC-4 E-4 G-4 B-4\n..\nG-3 B-3 D-4 F-4\n"},
      {"from a later voice, the voices before it kept", "note note.1\nC-2 Dsus4:4\n", "",
       "note note.1 note.2 note.3\nC-2 D-4 G-4 A-4\n"},
      {"a voice past the chord set beside it", "note note.3\nAm:3 OFF\n", "",
       "note note.1 note.2 note.3\nA-3 C-4 E-4 OFF\n"},
      {"transposed, chords and OFF too", "note note.3\nAm:3 OFF\nB-3 ---\n", ", transpose = -2",
       "note note.1 note.2 note.3\nG-3 A#3 D-4 OFF\nA-3 ---\n"},
      {"an octave up", "note\nC-4\n$45\n", ", transpose = 12", "note\nC-5\n$55\n"},
  };
  for (const Case& c : cases) {
    // Comparing two compiled songs avoids writing out note bytes here; the meaning of the plain
    // note names is checked by the cell notation cases.
    EXPECT_EQ(CompileSong(song(c.grid, c.placement), "song.toml"), CompileSong(song(c.spelled, ""), "song.toml"))
        << c.name;
  }
  // --explain spells each chord out, once however often it is placed.
  EXPECT_EQ(CompileNamedSong(song("note note.1\nC-2 Dsus4:4\n", ", repeat = 2"), "song.toml").explanations,
            std::vector<std::string>{"song.toml:15:5: pad.note.1 \"Dsus4:4\" → D-4 G-4 A-4 in note.1, note.2, note.3"});
}

// Values in units and names read as the nearest byte of the column's own
// scaling, at the song's tempo for note values; ties go to the lower byte.
TEST(SongCompilerTest, ValuesInUnitsAndNames) {
  struct Case {
    const char* type;
    const char* column;
    const char* token;
    int byte;             // -2: an error
    const char* message;  // part of the error
  };
  // At 120 beats a minute a beat is 22,050 frames, so 2beats is 44,100 frames or 100 steps of 441,
  // while a bar of 2 s exceeds the delay's 1958 ms. For levels, -6dB is 0.501 of 255, which rounds
  // to 128, and 40% is 102. A full 0dB gives 254, not 255, because 255 in a parameter cell means
  // left alone. Names ignore case, as Off shows.
  const Case cases[] = {
      // (b / 255)² × 22,050 Hz: 2.7 kHz lies between 89 (2,686 Hz) and 90.
      {"UnisonSynth", "cutoff", "2.7kHz", 89, ""},
      {"UnisonSynth", "cutoff", "800 Hz", 49, ""},
      {"UnisonSynth", "cutoff", "21.9kHz", 254, ""},
      {"UnisonSynth", "cutoff", "30kHz", -2, "out of range for cutoff: it takes 0 kHz .. 21.88 kHz"},
      {"UnisonSynth", "cutoff", "120ms", -2, "expected a frequency"},
      {"UnisonSynth", "filter_amount", "-3kHz", 110, ""},
      // Level columns read dB as an amplitude, byte / 255; 0 dB is the top.
      {"UnisonSynth", "amp_sustain", "-6dB", 128, ""},
      {"UnisonSynth", "amp_sustain", "0dB", 254, ""},
      {"UnisonSynth", "amp_sustain", "+3dB", -2, "it takes -inf dB .."},
      {"UnisonSynth", "amp_sustain", "40%", 102, ""},
      // Semitones: −11.5 lies halfway between 116 and 117.
      {"UnisonSynth", "osc2_transpose", "-12st", 116, ""},
      {"UnisonSynth", "osc2_transpose", "-11.5st", 116, ""},
      {"MonoSynth", "detune", "+25ct", 160, ""},
      // Times in 441-frame steps, note values at 120 beats a minute; a dotted
      // eighth, 16,537.5 frames, lies exactly between 37 and 38.
      {"UnisonSynth", "amp_decay", "120ms", 12, ""},
      {"UnisonSynth", "amp_release", "2beats", 100, ""},
      {"UnisonSynth", "amp_release", "1.5 s", 150, ""},
      {"UnisonSynth", "amp_release", "1/8.", 37, ""},
      {"Delay", "left_length", "1/8", 32, ""},
      {"Delay", "left_length", "3/16", 49, ""},
      {"Delay", "left_length", "1bar", -2, "out of range for left_length: it takes 7.71 ms .. 1958 ms"},
      {"DrumSynth", "tone_decay_time", "250ms", 64, ""},
      // Names are each type's own: the triangle is 5 on one, 4 on another.
      {"UnisonSynth", "osc1_shape", "triangle", 5, ""},
      {"MonoSynth", "osc1_shape", "triangle", 4, ""},
      {"MonoSynth", "osc1_shape", "Off", 5, ""},
      {"UnisonSynth", "filter_type", "notch", 5, ""},
      {"WavetableSynth", "filter_mode", "notch", 4, ""},
      {"Chorus", "mode", "multiply", 4, ""},
      {"Glitch", "trigger", "crush", 3, ""},
      {"UnisonSynth", "osc1_shape", "sawtooth", -2, "expected off, sine, saw, square, noise, triangle or a byte"},
      {"UnisonSynth", "resonance", "2kHz", -2, "it takes no units"},
      {"UnisonSynth", "cutoff", "90", 90, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.column + " " + c.token);
    // One voice is asked for, and the column is then looked up by name, so the cases do not depend
    // on column positions. The assertion after the search stops the test before a column that was
    // not found is dereferenced.
    const std::vector<SongColumn> columns = SongColumns(static_cast<std::uint8_t>(UnitTypeByName(c.type)), 1);
    const auto column =
        std::find_if(columns.begin(), columns.end(), [&](const SongColumn& k) { return k.name == c.column; });
    ASSERT_NE(column, columns.end());
    std::optional<std::uint8_t> cell;
    std::string error;
    // The tempo is needed for note values such as 1/8 or 2beats; the 120 here is what the expected
    // bytes of those cases are worked out from.
    const bool ok = ParseCell(c.token, *column, &cell, &error, UnitTempo{120.0});
    EXPECT_EQ(ok, c.byte != -2) << error;
    if (c.byte >= 0) {
      EXPECT_EQ(cell, std::optional<std::uint8_t>(c.byte));
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// Every byte of every column written in units reads back as itself, or is
// left a byte where no spelling does (two bytes with one value).
TEST(SongCompilerTest, UnitSpellingsReadBackAsTheirBytes) {
  // Counts the cells that came out in units. Without it the loop would still pass if FormatCell
  // wrote plain numbers throughout, since those read back trivially.
  int spelled = 0;
  for (int type = 1; type < 256; ++type) {
    for (const SongColumn& column : SongColumns(static_cast<std::uint8_t>(type), 1)) {
      // Note columns have a notation of their own, and a column without a range has no unit to be
      // spelled in.
      if (column.note || column.range == nullptr) continue;
      // The loop ends at 254 because 255 is the byte of a parameter cell left alone, not a value
      // with a spelling.
      for (int b = 0; b < 255; ++b) {
        const std::string token = FormatCell(static_cast<std::uint8_t>(b), column, true);
        std::optional<std::uint8_t> cell;
        std::string error;
        // FormatCell is given no tempo, so its spellings must read back the same at whatever tempo
        // the parser uses. A spelling in beats or note lengths would break here.
        ASSERT_TRUE(ParseCell(token, column, &cell, &error, UnitTempo{97.0})) << column.name << " " << token << error;
        EXPECT_EQ(cell.value_or(column.idle), b) << column.name << " " << token;
        spelled += IsUnitSpelling(token);
      }
    }
  }
  EXPECT_GT(spelled, 5000);
  // Bytes 0 and 1 of a delay length are both 340 frames: "7.71ms" reads as
  // the lower, so 1 stays a byte.
  const SongColumn length = SongColumns(5, 0)[4];
  EXPECT_EQ(FormatCell(0, length, true), "7.71ms");
  EXPECT_EQ(FormatCell(1, length, true), "1");
  // Byte 90 is (90 / 255)² × 22,050 = 2,747 Hz, shown rounded as 2.75 kHz. The rounding must stay
  // near enough to the value that the text still reads back as 90.
  EXPECT_EQ(UnitSpelling(90, *SongColumns(20, 1)[12].range, true), "2.75 kHz");
  // An Equalizer gain is the band's: a cut in dB down to silence, a boost
  // above.
  const ColumnRange& low_gain = *SongColumns(9, 0)[0].range;
  // Byte 128 is unity and the cut below it is linear, so 64 is half the amplitude, -6.021 dB. Byte
  // 0 has no finite value in dB and is described as 0%.
  EXPECT_EQ(DescribeByte(0, low_gain, "", UnitTempo{}), "0%");
  EXPECT_EQ(DescribeByte(64, low_gain, "", UnitTempo{}), "-6.021 dB");
  EXPECT_EQ(DescribeByte(128, low_gain, "", UnitTempo{}), "0 dB");
  EXPECT_EQ(DescribeByte(254, low_gain, "", UnitTempo{}), "+26.38 dB");
  // The master volume is a level of full scale, byte × 127 / 32,768.
  const ColumnRange& volume = *SongColumns(0, 0)[0].range;
  std::string error;
  // An amplitude of 0.501 × 32,768 / 127 is 129.3, so the nearest byte is 129. In the other
  // direction, 254 × 127 / 32,768 is 0.984, just under full scale.
  EXPECT_EQ(ParseUnitValue("-6 dB", volume, "volume", UnitTempo{}, &error), 129) << error;
  EXPECT_EQ(DescribeByte(254, volume, "", UnitTempo{}), "-0.1362 dB");
}

TEST(SongCompilerTest, SamplesFromWavFiles) {
  const std::string dir = test::TempDir();
  // 700 samples is not a multiple of the 320 that a GSM block holds, so the encoder has to fill up
  // the last block and the decoded sizes below exceed the input.
  std::vector<std::int16_t> pcm(700);
  // The subtraction is done on unsigned numbers and wraps below zero; the cast to 16 bits brings
  // it back, so the first sample is -1000 and the values run as a sawtooth between -1000 and 999.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the compiler opens it.
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Twenty different bytes that describe no real format, and a payload of five bytes: an encoded
  // sample has to be carried over unread, and a moved or altered byte would show.
  std::array<std::uint8_t, 20> odd_format{};
  for (std::size_t i = 0; i < odd_format.size(); ++i) odd_format[i] = static_cast<std::uint8_t>(i + 1);
  const std::vector<std::uint8_t> stored = {9, 8, 7, 6, 5};
  write("hit.wav", PcmWav(11025, pcm));
  // The size given in the file is 1000, but the song sets decoded_size = 33, and the expected
  // module holds 33: the key in the song wins over the file.
  write("stored.wav", EncodedWav(odd_format, 1000, stored));
  const std::string source = R"(
[song]
tempo = 125
lines_per_beat = 4
[[unit]]
name = "mix"
type = "MasterTrack"
[[unit]]
name = "s"
type = "Sampler"
rows = 1
samples = [
  { slot = 2, wav = "hit.wav" },
  { slot = 0, wav = "hit.wav", rate = 22050 },
  { slot = 1, encoded = "stored.wav", decoded_size = 33 },
]
)";
  ModulePlan expected;
  expected.song_length = 1;
  expected.units.resize(2);
  UnitPlan& s = expected.units[1];
  s.type = 18;
  s.voices = 1;
  s.rows = {{0, 0, 0, 0, 0}};
  const std::vector<std::int16_t> doubled = Resample(pcm, 11025, 22050);
  EXPECT_EQ(doubled.size(), 1400u);
  // Decoded sizes are in bytes and count whole blocks of 320 samples. 700 samples need 3 blocks,
  // which is 960 samples or 1920 bytes; the 1400 resampled ones need 5 blocks, which is 3200
  // bytes. The samples stay in the order of the source, slots 2, 0, 1, and are not sorted.
  s.samples.push_back({2, 1920, GsmSourceFormat(11025), EncodeGsmWav49(pcm)});
  s.samples.push_back({0, 3200, GsmSourceFormat(22050), EncodeGsmWav49(doubled)});
  s.samples.push_back({1, 33, odd_format, stored});
  expected.render_order = {1, 0};
  // The song's path lies in the temporary directory because the sample names in the source are
  // relative to the song file.
  EXPECT_EQ(CompileSong(source, dir + "/song.toml"), WriteModule(expected));
  test::RunCommand("rm -rf '" + dir + "'");
}

// Broken sources and the start of what the compiler says about each.
TEST(SongCompilerTest, TagsStayOutOfTheModule) {
  // The two sources differ only in the tag keys, so equal modules show that no tag leaves a trace
  // in the bytes.
  const std::string plain =
      "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n";
  const std::string tagged =
      "[song]\ntempo = 125\nlines_per_beat = 4\ntitle = \"Night Drive\"\nartist = \"Q\"\n"
      "comment = \"ré, mi\"\nalbum = \"Roads\"\ndate = 2026-05-01\ntrack = 3\ngenre = \"Synthwave\"\n"
      "[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n";
  EXPECT_EQ(CompileSong(tagged, "song.toml"), CompileSong(plain, "song.toml"));
  const SoundTags tags = ReadSongTags(tagged, "song.toml");
  EXPECT_EQ(tags.title, "Night Drive");
  EXPECT_EQ(tags.artist, "Q");
  EXPECT_EQ(tags.comment, "ré, mi");
  EXPECT_EQ(tags.album, "Roads");
  EXPECT_EQ(tags.date, "2026-05-01");  // a TOML date
  EXPECT_EQ(tags.track, "3");          // a whole number
  EXPECT_EQ(tags.genre, "Synthwave");
  EXPECT_TRUE(ReadSongTags(plain, "song.toml").empty());
  // The compiler checks the tags' types even though it writes none of them, so a bad title is an
  // error when compiling too.
  EXPECT_EQ(CompileError("[song]\ntempo = 125\nlines_per_beat = 4\ntitle = 1.5\n"),
            "song.toml:4:9: expected title as a string, a whole number or a date, found a number with a fraction");
  try {
    // This source has no tempo and no lines_per_beat, and the error is still about the artist:
    // reading tags does not first require a complete song.
    ReadSongTags("[song]\nartist = [1]\n", "song.toml");
    // Reached only if nothing was thrown; without it a missing error would let the test pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const SongError& e) {
    EXPECT_EQ(std::string(e.what()), "song.toml:2:10: expected artist as a string, a whole number or a date");
  }
}

TEST(SongCompilerTest, BrokenSourcesNameFileLineAndColumn) {
  const std::string head =
      "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n";
  const std::string keys = head + "[[unit]]\nname = \"keys\"\ntype = \"UnisonSynth\"\n";
  struct Case {
    std::string source;
    std::string message;
  };
  // Messages are compared only as far as they are written here; the first case checks just the
  // place. In the case of a pattern past the unit's rows, the pattern is 3 rows long and repeated,
  // so its second copy covers rows 3 to 5 and does not fit in 4. The last case has no faulty line
  // of its own: the module is built and then refused, so the error points at 1:1.
  const Case cases[] = {
      {"[song\n", "song.toml:1:6: "},
      {"[[unit]]\nname = \"mix\"\ntype = 0\n", "song.toml:1:1: expected a [song] table with tempo and lines_per_beat"},
      {"[song]\ntempo = 125\n", "song.toml:1:1: [song] needs a \"lines_per_beat\" key"},
      {"[song]\ntempo = 5\nlines_per_beat = 4\n", "song.toml:2:9: tempo × lines_per_beat is 20; expected at least 30"},
      {"[song]\ntempo = 300\nlines_per_beat = 4\n",
       "song.toml:2:9: expected tempo (beats per minute) as an integer 1..255, found 300"},
      {"[song]\ntempo = 125\nlines_per_beat = 4\nspeed = 3\n",
       "song.toml:4:1: unknown key \"speed\" in [song]; expected one of: tempo, lines_per_beat, length"},
      {head + "[[unit]]\nname = \"mix\"\ntype = \"Reverb\"\n",
       "song.toml:8:8: a second unit named \"mix\"; names must differ"},
      {head + "[[unit]]\nname = \"2x\"\ntype = \"Reverb\"\n",
       "song.toml:8:8: expected a unit name of letters, digits and _"},
      {head + "[[unit]]\nname = \"r\"\ntype = \"Reverbb\"\n",
       "song.toml:9:8: unknown unit type \"Reverbb\"; expected a type byte or one of: MasterTrack, DrumSynth"},
      {keys + "voices = 11\n", "song.toml:10:10: expected voices as an integer 0..10, found 11"},
      {head + "voices = 1\n", "song.toml:7:10: a MasterTrack has no voices; expected only name, type, rows and init"},
      {head + "[[unit]]\nname = \"gap\"\ntype = 11\nrows = 3\n",
       "song.toml:10:8: type 11 has no class and no block; expected no rows for it"},
      {keys + "active = [1]\n", "song.toml:10:10: expected active = [first row, last row], found 1 values"},
      {keys + "[unit.init]\ncutof = 3\n",
       "song.toml:11:9: unit \"keys\" (UnisonSynth, 1 voice) has no column \"cutof\"; expected one of: unison,"},
      {head + "[[unit]]\nname = \"lead\"\ntype = \"MonoSynth\"\n[unit.init]\ncutof = 3\n",
       "song.toml:11:9: unit \"lead\" (MonoSynth) has no column \"cutof\""},
      {keys + "voices = 0\n[unit.init]\nnote = 3\n",
       "song.toml:12:8: unit \"keys\" (UnisonSynth, 0 voices, so no note columns) has no column \"note\""},
      {keys + "voices = 4\n[unit.init]\ncutof = 3\n",
       "song.toml:12:9: unit \"keys\" (UnisonSynth, 4 voices) has no column \"cutof\""},
      {keys + "[unit.init]\nnote = \"H-2\"\n", "song.toml:11:8: \"H-2\" in column note: expected a note"},
      // A value that is not a byte gets one message, whatever it is instead.
      {head + "[unit.init]\nvolume = \"230\"\n",
       "song.toml:8:10: expected volume as an integer 0..255 or a quoted value such as \"-6.16 dB\", found the string "
       "\"230\""},
      {head + "[unit.init]\nvolume = 230.5\n",
       "song.toml:8:10: expected volume as an integer 0..255 or a quoted value such as \"-6.16 dB\", found 230.5"},
      {head + "[unit.init]\nvolume = 256\n", "song.toml:8:10: expected volume as an integer 0..255, found 256"},
      {keys + "[unit.init]\nnote = 1.5\n",
       "song.toml:11:8: expected note as an integer 0..255 or a note such as \"C-4\", found 1.5"},
      // Values in units: where they stand, in the unit written.
      {keys + "[unit.init]\ncutoff = \"30 kHz\"\n",
       "song.toml:11:10: \"30 kHz\" is out of range for cutoff: it takes 0 kHz .. 21.88 kHz"},
      {keys + "[unit.init]\ncutoff = 2.7\n",
       "song.toml:11:10: expected cutoff as an integer 0..255 or a quoted value such as \"5.47 kHz\", found 2.7"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = \'\'\'\nnote amp_release\nA-1  2bars\n\'\'\'\n"
              "[arrangement]\nplay = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:14:6: \"2bars\" is out of range for amp_release: it takes 0 ms .. 2540 ms"},
      {keys + "samples = []\n", "song.toml:10:11: samples belong to a Sampler; this unit is UnisonSynth"},
      {head + "[[unit]]\nname = \"s\"\ntype = \"Sampler\"\nsamples = [{ wav = \"missing.wav\" }]\n",
       "song.toml:10:20: missing.wav: cannot open"},
      {head + "[[unit]]\nname = \"s\"\ntype = \"Sampler\"\nsamples = [{ slot = 1, wav = \"a.wav\" }]\n",
       "song.toml:10:21: expected the sample slot as an integer 0..0, found 1"},
      {head + "[routing]\nroutes = [{ from = \"mix\", to = \"bus\" }]\n",
       "song.toml:8:32: no unit is named \"bus\"; expected one of: mix"},
      {keys + "[routing]\nrender_order = [\"keys\"]\n",
       "song.toml:11:16: render_order has 1 entry; expected one per unit (2)"},
      {keys + "[[unit]]\nname = \"fx\"\ntype = \"Filter\"\n[routing]\nroutes = [\n{ from = \"keys\", to = \"fx\" },\n"
              "{ from = \"fx\", to = \"keys\" }]\n",
       "song.toml:16:1: this route closes the cycle fx -> keys -> fx, so no render order follows from the routes; "
       "expected render_order written out, or this route removed"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutoff\nC-4 12\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"b\" }]\n",
       "song.toml:17:29: no pattern is named \"b\"; expected a [pattern.b] table"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutof\nC-4 12\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:13:6: unit \"keys\" (UnisonSynth, 1 voice) has no column \"cutof\""},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutoff\nC-4 12\n... 300\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:15:5: \"300\" in column cutoff: expected a number 0..255"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutoff\nC-4 12 13\n'''\n",
       "song.toml:14:8: a row of 3 cells; the header names 2 columns"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''note cutoff note\n'''\n",
       "song.toml:12:23: column \"note\" is named twice"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = \"\"\n", "song.toml:12:8: an empty grid; expected a header line"},
      {keys + "[pattern.a]\nunit = \"keys\"\nlength = 1\ngrid = '''\nnote\nC-4\nD-4\n'''\n",
       "song.toml:12:10: expected length (at least the grid's 2 rows) as an integer 2..65535, found 1"},
      {keys + "rows = 4\n[pattern.a]\nunit = \"keys\"\nlength = 3\ngrid = '''\nnote\nC-4\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\", repeat = 2 }]\n",
       "song.toml:19:16: pattern \"a\" placed at row 3 ends at row 6, past the 4 rows of unit \"keys\""},
      {keys + "[pattern.a]\ngrid = '''\nnote\nC-4\n'''\n[arrangement]\nplay = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:16:29: pattern \"a\" names no unit; expected unit = \"...\" in the placement or the pattern"},
      {head + "[[unit]]\nname = \"bass\"\ntype = \"MonoSynth\"\n[pattern.a]\nunit = \"bass\"\ngrid = "
              "'''\nnote\nAm:3\n'''\n[arrangement]\nplay = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:14:1: \"Am:3\": unit \"bass\" (MonoSynth) plays one note at a time; a chord needs a type with voices "
       "(WavetableSynth, BandLimitedSynth, Sampler, UnisonSynth)"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote\nG7:3\n'''\n[arrangement]\nplay = [{ at = 0, pattern = "
              "\"a\" }]\n",
       "song.toml:14:1: \"G7:3\" is 4 notes (G-3 B-3 D-4 F-4) for voices 0..3, and unit \"keys\" (UnisonSynth, 1 "
       "voice) "
       "has too few; expected voices = 4 or more"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutoff\n..   90\nCmj7:4\n'''\n[arrangement]\nplay = [{ "
              "at = 0, pattern = \"a\" }]\n",
       "song.toml:15:1: \"Cmj7:4\": unknown chord quality \"mj7\"; expected one of: (none), m, 5, dim"},
      {keys + "voices = 3\n[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote.1 note\nC-4    "
              "Am:3\n'''\n[arrangement]\nplay = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:15:8: \"Am:3\" plays C-4 in column note.1, which this row sets too; expected `..` there"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote\nB-9\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\", transpose = 1 }]\n",
       "song.toml:17:46: transpose = 1 moves B-9 (14:1, pattern \"a\") above B-9, the highest note; expected a smaller "
       "transposition, or that note an octave lower"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote\n$4D\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\", transpose = -2 }]\n",
       "song.toml:17:46: transpose = -2 meets the note byte $4D (14:1, pattern \"a\"), which no note name fits"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote\nC-4\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\", transpose = 120 }]\n",
       "song.toml:17:46: expected transpose (semitones) as an integer -119..119, found 120"},
      {head + "[[unit]]\nname = \"m2\"\ntype = \"MasterTrack\"\n[unit.init]\ntempo = 7\n",
       "song.toml:1:1: the song makes a module the renderer refuses: master track row 0"},
  };
  for (const Case& c : cases) {
    const std::string error = CompileError(c.source);
    // Cutting the error to the length of the expected text makes this a prefix check. A source
    // that compiles gives "(compiled)", which matches none of the messages.
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.source;
  }
}

// Writes `samples` (interleaved, full scale ±1) as a sound file of libsndfile's
// `format` code.
void WriteSound(const std::string& path, int format, int channels, int rate, const std::vector<float>& samples) {
  // Rate, channels and format must be set before opening, since libsndfile takes the layout of a
  // file to be written from this structure.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With no handle to ask, sf_strerror takes a null pointer and reports why the open failed. A
  // failed assertion leaves only this helper, and the calling test goes on.
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // The call counts frames, not single values, so the number of samples is divided by the channels
  // on both sides.
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
            static_cast<sf_count_t>(samples.size()) / channels);
  // Closing completes the header and flushes the data; the file is read by the compiler right
  // after this.
  sf_close(file);
}

// `wav =` takes every common sound file: 24 bits, floats, FLAC and AIFF of the
// same 16-bit values give the module of the 16-bit WAV; a stereo file of two
// equal channels gives it too, folded to mono with a note.
TEST(SongCompilerTest, SamplesOfEveryCommonFormat) {
  const std::string dir = test::TempDir();
  std::vector<float> mono(900);
  // The values are whole multiples of 1/32,768, which a float, 24 bits and 16 bits all hold
  // exactly. That is what lets the different formats be held to identical modules.
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<float>((static_cast<int>(i * 37) % 2000 - 1000) / 32768.0);
  std::vector<float> stereo;
  // Both channels carry the same value, so their mean is that value again and folding loses
  // nothing.
  for (const float v : mono) stereo.insert(stereo.end(), {v, v});
  struct Case {
    const char* file;
    int format;
    int channels;
  };
  // The 16-bit WAV must stay first: the first song compiled becomes the reference for the rest.
  const Case kCases[] = {
      {"a16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1}, {"a24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
      {"af.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},   {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
      {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1}, {"s.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
  };
  const std::string head =
      "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n"
      "[[unit]]\nname = \"s\"\ntype = \"Sampler\"\nrows = 1\n";
  std::vector<std::uint8_t> reference;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    WriteSound(dir + "/" + c.file, c.format, c.channels, 11025, c.channels == 1 ? mono : stereo);
    // The files are at 11,025 Hz and the song asks for 16,000, so each format also passes through
    // the rate conversion.
    const CompiledSong song =
        CompileNamedSong(head + "samples = [{ wav = \"" + c.file + "\", rate = 16000 }]\n", dir + "/song.toml");
    if (reference.empty()) reference = song.bytes;
    EXPECT_EQ(song.bytes, reference);
    if (c.channels == 1) {
      EXPECT_TRUE(song.notes.empty());
    } else {
      ASSERT_EQ(song.notes.size(), 1u);
      EXPECT_EQ(song.notes[0], dir + "/s.wav: 2 channels folded to one, their mean (a sample plays in mono)");
    }
  }
  test::RunCommand("rm -rf '" + dir + "'");
}

// The power of `samples` at `hz` (a single-frequency correlation), in dB
// relative to a full-scale sine.
double ToneDb(const std::vector<std::int16_t>& samples, double rate_hz, double hz) {
  // The samples are multiplied with a cosine and a sine of the frequency, so the phase of the tone
  // does not matter. A sine of amplitude A sums to about A × N / 2, hence the factor of 2 and the
  // division by the count. The list must not be empty.
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate_hz;
    re += samples[i] / 32768.0 * std::cos(phase);
    im += samples[i] / 32768.0 * std::sin(phase);
  }
  const double amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
  // The floor keeps the logarithm finite: complete silence reads as -240 dB.
  return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// A rate change keeps what lies below the new rate's half and lets nothing
// above it fold back: a 15 kHz tone taken to 22,050 Hz would alias to
// 7,050 Hz, which must stay 60 dB down, while 5 kHz passes at its level.
TEST(SongCompilerTest, ResamplingDoesNotAlias) {
  // Each entry is the tone's frequency, the new rate, the frequency measured afterwards and the
  // expected level. The -200 is not a level to be met but marks the entry whose tone should
  // vanish. The tones have half of full scale, which is -6.02 dB.
  for (const auto& [hz, to_rate, alias_hz, expected_db] :
       {std::tuple{15000.0, 22050u, 7050.0, -200.0}, std::tuple{5000.0, 22050u, 5000.0, -6.02}}) {
    SCOPED_TRACE(hz);
    std::vector<std::int16_t> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] =
          static_cast<std::int16_t>(std::lrint(16384.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 44100.0)));
    }
    const std::vector<std::int16_t> converted = Resample(tone, 44100, to_rate);
    // One second of 44,100 samples becomes one second at the new rate. This has to hold before the
    // next step, which cuts 2000 samples off each end.
    ASSERT_EQ(converted.size(), 22050u);
    // Away from the ends, where the filter starts and stops.
    const std::vector<std::int16_t> middle(converted.begin() + 2000, converted.end() - 2000);
    const double level = ToneDb(middle, to_rate, alias_hz);
    if (expected_db < -100.0) {
      // The tone went in at -6 dB, so 60 dB below it is -66 dB.
      EXPECT_LT(level, -66.0);
    } else {
      EXPECT_NEAR(level, expected_db, 0.1);
    }
  }
}

TEST(SongCompilerTest, SampleErrorsNameTheWavFile) {
  const std::string dir = test::TempDir();
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Five bytes with no header serve two cases, because the wav and encoded keys go through
  // different readers and fail with different messages.
  write("text.wav", {'h', 'e', 'l', 'l', 'o'});
  // One GSM block of 65 bytes, which makes 320 samples. The file itself is readable, so the
  // complaint in its case is about the rate key and nothing else.
  write("gsm.wav", EncodedWav(GsmSourceFormat(22050), 320, std::vector<std::uint8_t>(65, 0)));
  const std::string head =
      "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n"
      "[[unit]]\nname = \"s\"\ntype = \"Sampler\"\n";
  const std::string path = dir + "/song.toml";
  struct Case {
    std::string samples;
    std::string message;
  };
  const Case cases[] = {
      {"samples = [{ wav = \"text.wav\" }]", ":10:20: " + dir + "/text.wav: cannot read: "},
      {"samples = [{ encoded = \"text.wav\" }]", ":10:24: " + dir + "/text.wav: not a WAV file"},
      {"samples = [{ encoded = \"gsm.wav\", rate = 8000 }]",
       ":10:42: an encoded sample is taken as it stands; expected no rate for it"},
      {"samples = [{ slot = 0 }]", ":10:12: expected a sample to name either wav = "},
  };
  for (const Case& c : cases) {
    // The song's path comes first, then the position, and for a bad file its full path as well;
    // both contain the temporary directory and so are put together at run time.
    const std::string expected = path + c.message;
    EXPECT_EQ(CompileError(head + c.samples + "\n", path).substr(0, expected.size()), expected) << c.samples;
  }
  test::RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace qel
