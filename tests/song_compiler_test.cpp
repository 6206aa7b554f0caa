// The song source compiler: what each construct of the format writes into the
// module, compared with modules built directly by the module writer, and the
// messages for broken sources.
#include "song/song_compiler.h"

#include <gtest/gtest.h>
#include <sndfile.h>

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
  for (const ColumnInfo& c : UnitType(type).parameters) idle[static_cast<std::size_t>(c.index)] = c.default_value;
  return idle;
}

std::string CompileError(const std::string& source, const std::string& path = "song.toml") {
  try {
    CompileSong(source, path);
  } catch (const SongError& e) {
    return e.what();
  }
  return "(compiled)";
}

TEST(SongCompilerTest, EveryConstructWritesTheCellsItDescribes) {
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
note = "C-4"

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
F#3   $4D     ..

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
  expected.units[0].rows = {{255, 255, 140}};

  UnitPlan& keys = expected.units[1];
  keys.type = 20;
  keys.voices = 2;
  keys.first_active = 2;
  keys.last_active = 9;
  const Row idle = [] {
    Row r(31, 255);
    r[29] = r[30] = 0;
    return r;
  }();
  keys.rows.assign(8, idle);
  keys.rows[0] = FirstRow(20, idle);
  keys.rows[0][12] = 100;
  keys.rows[0][29] = 0x41;  // C-4
  for (int at : {1, 4}) {
    keys.rows[at][29] = 0x37;  // F#3
    keys.rows[at][30] = 0x4D;
    keys.rows[at + 1][29] = 255;
    keys.rows[at + 1][30] = 0;
    keys.rows[at + 1][12] = 7;
  }
  keys.rows[7][12] = 50;  // the sweep's `..` leaves row 6 alone
  expected.units[2].type = 1;
  expected.units[2].rows.assign(8, [] {
    Row r(17, 255);
    r[14] = r[15] = r[16] = 0;
    return r;
  }());
  expected.units[2].rows[0] = FirstRow(1, expected.units[2].rows[0]);
  for (int at : {0, 4}) {
    expected.units[2].rows[at][14] = 200;
    expected.units[2].rows[at][16] = 0;
  }
  expected.units[3].type = 5;
  // The echo is never written to, yet it gets a row 0 of its defaults.
  expected.units[3].rows.assign(1, FirstRow(5, Row(static_cast<std::size_t>(ColumnCount(5, 0)), 255)));
  expected.routes = {{1, 3, 90}, {3, 0, 255}, {2, 3, 255}};
  expected.render_order = {1, 2, 3, 0};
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
  ModulePlan expected;
  expected.tempo = 30;
  expected.lines_per_beat = 1;
  expected.song_length = 3;  // the longest unit
  expected.units.resize(3);
  expected.units[1].type = 12;
  expected.units[2].type = 1;
  expected.units[2].voices = 5;
  Row idle(17, 255);
  idle[14] = idle[15] = idle[16] = 0;
  expected.units[2].rows.assign(3, idle);
  expected.units[2].rows[0] = FirstRow(1, idle);
  expected.render_order = {1, 2, 0};
  std::vector<std::uint8_t> bytes = WriteModule(expected);
  bytes[3] = 0x21;
  bytes.insert(bytes.end(), {1, 2, 3});
  EXPECT_EQ(CompileSong(source, "song.toml"), bytes);
}

TEST(SongCompilerTest, DerivedRenderOrder) {
  struct Case {
    const char* name;
    int units;
    std::vector<RoutePlan> routes;
    std::vector<std::uint8_t> order;
  };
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
    const auto order = DeriveRenderOrder(c.units, c.routes, nullptr);
    ASSERT_TRUE(order.has_value()) << c.name;
    EXPECT_EQ(*order, c.order) << c.name;
  }
  std::vector<int> cycle;
  EXPECT_FALSE(DeriveRenderOrder(4, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}}, &cycle).has_value());
  EXPECT_EQ(cycle, (std::vector<int>{1, 2}));
}

TEST(SongCompilerTest, CellNotation) {
  const SongColumn note{"note", 0, true};
  const SongColumn parameter{"cutoff", 255, false};
  struct Case {
    const char* token;
    const SongColumn* column;
    int byte;  // -1: left alone, -2: an error
  };
  const Case cases[] = {
      {"C-4", &note, 0x41},    {"F#3", &note, 0x37},     {"B-9", &note, 0x9C},     {"c#0", &note, 0x02},
      {"OFF", &note, 255},     {"---", &note, 0},        {"$4D", &note, 0x4D},     {"$f0", &note, 0xF0},
      {"13", &note, 13},       {"..", &note, -1},        {".", &parameter, -1},    {"...", &parameter, -1},
      {"0", &parameter, 0},    {"255", &parameter, 255}, {"$FF", &parameter, 255}, {"256", &parameter, -2},
      {"C-4", &parameter, -2}, {"H-4", &note, -2},       {"C-", &note, -2},        {"C#10", &note, -2},
      {"$4", &note, -2},       {"$4G", &note, -2},       {"12a", &parameter, -2},  {"OFF", &parameter, -2},
      {"-1", &parameter, -2},
  };
  for (const Case& c : cases) {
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
    for (int b = 0; b < 256; ++b) {
      std::optional<std::uint8_t> cell;
      std::string error;
      const std::string token = FormatCell(static_cast<std::uint8_t>(b), *column);
      ASSERT_TRUE(ParseCell(token, *column, &cell, &error)) << token;
      EXPECT_EQ(cell.value_or(column->idle), b) << token;
    }
  }
  EXPECT_EQ(FormatCell(0x4D, note), "$4D");
  EXPECT_EQ(FormatCell(0xA1, note), "$A1");
  EXPECT_EQ(FormatCell(0x9C, note), "B-9");
}

TEST(SongCompilerTest, SamplesFromWavFiles) {
  const std::string dir = test::TempDir();
  std::vector<std::int16_t> pcm(700);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::array<std::uint8_t, 20> odd_format{};
  for (std::size_t i = 0; i < odd_format.size(); ++i) odd_format[i] = static_cast<std::uint8_t>(i + 1);
  const std::vector<std::uint8_t> stored = {9, 8, 7, 6, 5};
  write("hit.wav", PcmWav(11025, pcm));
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
  s.samples.push_back({2, 1920, GsmSourceFormat(11025), EncodeGsmWav49(pcm)});
  s.samples.push_back({0, 3200, GsmSourceFormat(22050), EncodeGsmWav49(doubled)});
  s.samples.push_back({1, 33, odd_format, stored});
  expected.render_order = {1, 0};
  EXPECT_EQ(CompileSong(source, dir + "/song.toml"), WriteModule(expected));
  test::RunCommand("rm -rf '" + dir + "'");
}

// Broken sources and the start of what the compiler says about each.
TEST(SongCompilerTest, TagsStayOutOfTheModule) {
  const std::string plain =
      "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n";
  const std::string tagged =
      "[song]\ntempo = 125\nlines_per_beat = 4\ntitle = \"Night Drive\"\nartist = \"Q\"\n"
      "comment = \"ré, mi\"\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n";
  EXPECT_EQ(CompileSong(tagged, "song.toml"), CompileSong(plain, "song.toml"));
  const SoundTags tags = ReadSongTags(tagged, "song.toml");
  EXPECT_EQ(tags.title, "Night Drive");
  EXPECT_EQ(tags.artist, "Q");
  EXPECT_EQ(tags.comment, "ré, mi");
  EXPECT_TRUE(ReadSongTags(plain, "song.toml").empty());
  EXPECT_EQ(CompileError("[song]\ntempo = 125\nlines_per_beat = 4\ntitle = 3\n"),
            "song.toml:4:9: expected title as a string, found an integer");
  try {
    ReadSongTags("[song]\nartist = [1]\n", "song.toml");
    ADD_FAILURE() << "no error";
  } catch (const SongError& e) {
    EXPECT_EQ(std::string(e.what()), "song.toml:2:10: expected artist as a string");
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
       "song.toml:11:9: unit \"keys\" (UnisonSynth, 1 voices) has no column \"cutof\"; expected one of: unison,"},
      {keys + "[unit.init]\nnote = \"H-2\"\n", "song.toml:11:8: \"H-2\" in column note: expected a note"},
      // A value that is not a byte gets one message, whatever it is instead.
      {head + "[unit.init]\nvolume = \"230\"\n",
       "song.toml:8:10: expected volume as an integer 0..255, found the string \"230\""},
      {head + "[unit.init]\nvolume = 230.5\n", "song.toml:8:10: expected volume as an integer 0..255, found 230.5"},
      {head + "[unit.init]\nvolume = 256\n", "song.toml:8:10: expected volume as an integer 0..255, found 256"},
      {keys + "[unit.init]\nnote = 1.5\n",
       "song.toml:11:8: expected note as an integer 0..255 or a note such as \"C-4\", found 1.5"},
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
       "song.toml:14:10: the routes form a cycle, so no render order follows from them (units left: keys, fx)"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutoff\nC-4 12\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"b\" }]\n",
       "song.toml:17:29: no pattern is named \"b\"; expected a [pattern.b] table"},
      {keys + "[pattern.a]\nunit = \"keys\"\ngrid = '''\nnote cutof\nC-4 12\n'''\n[arrangement]\n"
              "play = [{ at = 0, pattern = \"a\" }]\n",
       "song.toml:13:6: unit \"keys\" (UnisonSynth, 1 voices) has no column \"cutof\""},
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
      {head + "[[unit]]\nname = \"m2\"\ntype = \"MasterTrack\"\n[unit.init]\ntempo = 7\n",
       "song.toml:1:1: the song makes a module the renderer refuses: master track row 0"},
  };
  for (const Case& c : cases) {
    const std::string error = CompileError(c.source);
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.source;
  }
}

// Writes `samples` (interleaved, full scale ±1) as a sound file of libsndfile's
// `format` code.
void WriteSound(const std::string& path, int format, int channels, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
            static_cast<sf_count_t>(samples.size()) / channels);
  sf_close(file);
}

// `wav =` takes every common sound file: 24 bits, floats, FLAC and AIFF of the
// same 16-bit values give the module of the 16-bit WAV; a stereo file of two
// equal channels gives it too, folded to mono with a note.
TEST(SongCompilerTest, SamplesOfEveryCommonFormat) {
  const std::string dir = test::TempDir();
  std::vector<float> mono(900);
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<float>((static_cast<int>(i * 37) % 2000 - 1000) / 32768.0);
  std::vector<float> stereo;
  for (const float v : mono) stereo.insert(stereo.end(), {v, v});
  struct Case {
    const char* file;
    int format;
    int channels;
  };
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
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate_hz;
    re += samples[i] / 32768.0 * std::cos(phase);
    im += samples[i] / 32768.0 * std::sin(phase);
  }
  const double amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
  return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// A rate change keeps what lies below the new rate's half and lets nothing
// above it fold back: a 15 kHz tone taken to 22,050 Hz would alias to
// 7,050 Hz, which must stay 60 dB down, while 5 kHz passes at its level.
TEST(SongCompilerTest, ResamplingDoesNotAlias) {
  for (const auto& [hz, to_rate, alias_hz, expected_db] :
       {std::tuple{15000.0, 22050u, 7050.0, -200.0}, std::tuple{5000.0, 22050u, 5000.0, -6.02}}) {
    SCOPED_TRACE(hz);
    std::vector<std::int16_t> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] =
          static_cast<std::int16_t>(std::lrint(16384.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 44100.0)));
    }
    const std::vector<std::int16_t> converted = Resample(tone, 44100, to_rate);
    ASSERT_EQ(converted.size(), 22050u);
    // Away from the ends, where the filter starts and stops.
    const std::vector<std::int16_t> middle(converted.begin() + 2000, converted.end() - 2000);
    const double level = ToneDb(middle, to_rate, alias_hz);
    if (expected_db < -100.0) {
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
  write("text.wav", {'h', 'e', 'l', 'l', 'o'});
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
    const std::string expected = path + c.message;
    EXPECT_EQ(CompileError(head + c.samples + "\n", path).substr(0, expected.size()), expected) << c.samples;
  }
  test::RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace qel
