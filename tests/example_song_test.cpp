// The example songs in examples/: Night Drive compiles, holds the three synths
// the built-in song leaves out, reads back as source that compiles to the
// same bytes, and renders through the programs to its exact length; the first
// song, the one the format's documentation shows, sounds as written; and a
// song that sets nothing but notes sounds on its defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "app/renderer.h"
#include "engine/song_module.h"
#include "engine/unit.h"
#include "engine/unit_types.h"
#include "song/song_compiler.h"
#include "song/song_decompiler.h"
#include "tests/test_support.h"

namespace qel {
namespace {

const std::string kExample = QEL_SOURCE_DIR "/examples/night_drive.toml";

// 126 beats a minute at 4 rows a beat is 504 rows a minute, so a row is
// 44,100 × 60 / 504 = 5,250 frames, and the song's 416 rows 2,184,000 frames
// (49.52 s). The master track keeps its tempo, so the length is exact.
constexpr int kTempo = 126;
constexpr int kLinesPerBeat = 4;
constexpr int kRows = 416;
constexpr std::int64_t kFrames = std::int64_t{kRows} * (44100 * 60 / (kTempo * kLinesPerBeat));
static_assert(kFrames == 2184000);

constexpr std::uint8_t kMonoSynth = 3;
constexpr std::uint8_t kWavetableSynth = 7;
constexpr std::uint8_t kBandLimitedSynth = 17;

std::uint8_t Cell(const UnitBlock& unit, int row, int column) {
  return unit.cells[static_cast<std::size_t>(column) * unit.row_count + static_cast<std::size_t>(row)];
}

// Note-ons (not 0, not 255) in one note column of a unit.
int NoteOns(const UnitBlock& unit, int column) {
  int count = 0;
  for (int row = 0; row < unit.row_count; ++row) {
    const std::uint8_t note = Cell(unit, row, column);
    count += note != 0 && note != 255;
  }
  return count;
}

TEST(ExampleSongTest, HoldsTheThreeSynthsAndSetsEveryEffectUp) {
  const std::vector<std::uint8_t> bytes = CompileSongFile(kExample);
  const SongModule module = test::MustRead(bytes);
  EXPECT_EQ(module.tempo, kTempo);
  EXPECT_EQ(module.lines_per_beat, kLinesPerBeat);
  EXPECT_EQ(module.song_length, kRows);
  EXPECT_EQ(TotalFrames(module), kFrames);
  for (int row = 1; row < module.master.rows; ++row) {
    EXPECT_EQ(module.master.tempo[row], kNoChange) << "row " << row;
    EXPECT_EQ(module.master.lines_per_beat[row], kNoChange) << "row " << row;
  }

  std::set<std::uint8_t> synths_playing;
  for (const UnitBlock& unit : module.units) {
    const UnitTypeInfo& info = UnitType(unit.type);
    if (info.kind == UnitKind::kEffect || info.kind == UnitKind::kAlwaysOn) {
      // An effect's parameters have no value until a row sets them: the first
      // row sets them all.
      ASSERT_GE(unit.row_count, 1) << info.class_name;
      for (int column = 0; column < unit.columns; ++column) {
        EXPECT_NE(static_cast<int>(Cell(unit, 0, column)), kNoChange)
            << info.class_name << " column " << info.parameters[column].name;
      }
    }
    if (unit.type == kMonoSynth || unit.type == kWavetableSynth || unit.type == kBandLimitedSynth) {
      const int note_columns = unit.columns - info.parameter_columns;
      int playing_columns = 0;
      for (int c = 0; c < note_columns; ++c) playing_columns += NoteOns(unit, info.parameter_columns + c) > 0;
      if (playing_columns > 0) synths_playing.insert(unit.type);
      if (unit.type == kWavetableSynth) {
        EXPECT_GE(playing_columns, 3) << "the pad plays chords";
      }
    }
  }
  EXPECT_EQ(synths_playing, (std::set<std::uint8_t>{kMonoSynth, kWavetableSynth, kBandLimitedSynth}));
}

// The songs the project ships are written as meant: no warning of the
// compiler's fires on them.
TEST(ExampleSongTest, TheShippedSongsDrawNoWarnings) {
  for (const char* song : {"/song/builtin.toml", "/examples/night_drive.toml", "/examples/first_song.toml"}) {
    const CompiledSong compiled = CompileNamedSongFile(QEL_SOURCE_DIR + std::string(song));
    std::string text;
    for (const SongWarning& w : compiled.warnings) text += w.Text() + "\n";
    EXPECT_EQ(text, "") << song;
  }
}

TEST(ExampleSongTest, DecompilesToSourceThatCompilesBackToTheSameBytes) {
  const std::vector<std::uint8_t> bytes = CompileSongFile(kExample);
  const SongModule module = test::MustRead(bytes);
  const DecompiledSong song = DecompileModule(module, DecompileOptions{});
  EXPECT_TRUE(song.samples.empty());
  EXPECT_EQ(CompileSong(song.text, "/tmp/night_drive_copy.toml"), bytes);
}

using test::PathExists;
using test::Slurp;

// Levels of a song's 16-bit render, in dBFS: the peak, and the quietest RMS
// over blocks of `block_frames` (the song is heard throughout when that is
// well above silence).
struct Levels {
  double peak_db = -200.0;
  double quietest_block_db = 0.0;  // of the first `sounding_blocks` blocks
  double end_peak_db = -200.0;     // the last 50 ms
  double dc_db = -200.0;           // the larger channel mean
  std::uint64_t clipped = 0;
};

double Db(double level) { return 20.0 * std::log10(std::max(level, 1e-10) / 32768.0); }

Levels Render(const std::vector<std::uint8_t>& bytes, std::size_t block_frames,
              std::size_t sounding_blocks = static_cast<std::size_t>(-1)) {
  const SongModule module = test::MustRead(bytes);
  const std::unique_ptr<SongEngine> engine = test::Start(module);
  test::MemorySink sink;
  RenderOptions options;
  options.progress = false;
  RenderReport report;
  std::string error;
  EXPECT_TRUE(RenderRows(*engine, sink, nullptr, options, &report, &error)) << error;
  Levels levels;
  levels.clipped = report.clipped_samples;
  const std::size_t frames = (sink.bytes.size() - 44) / 4;
  auto sample = [&](std::size_t i) {
    return static_cast<double>(static_cast<std::int16_t>(sink.bytes[44 + 2 * i] | sink.bytes[45 + 2 * i] << 8));
  };
  double peak = 0.0;
  double quietest = 1e300;
  for (std::size_t start = 0, block = 0; start + block_frames <= frames && block < sounding_blocks;
       start += block_frames, ++block) {
    double sum = 0.0;
    for (std::size_t i = start * 2; i < (start + block_frames) * 2; ++i) sum += sample(i) * sample(i);
    quietest = std::min(quietest, std::sqrt(sum / (2.0 * static_cast<double>(block_frames))));
  }
  double end_peak = 0.0;
  double sums[2] = {0.0, 0.0};
  const std::size_t end_frames = 2205;
  for (std::size_t i = 0; i < frames * 2; ++i) {
    peak = std::max(peak, std::fabs(sample(i)));
    sums[i % 2] += sample(i);
    if (i / 2 + end_frames >= frames) end_peak = std::max(end_peak, std::fabs(sample(i)));
  }
  levels.peak_db = Db(peak);
  levels.quietest_block_db = Db(quietest);
  levels.end_peak_db = Db(end_peak);
  levels.dc_db =
      Db(std::max(std::fabs(sums[0]), std::fabs(sums[1])) / static_cast<double>(std::max<std::size_t>(frames, 1)));
  return levels;
}

// 120 beats a minute at 4 rows a beat: a bar of 16 rows is 88,200 frames.
constexpr std::size_t kBarFrames = 88200;

// The song docs/song_format.md shows is examples/first_song.toml, word for
// word, and it sounds as written: loud but unclipped, heard in each of its
// eight bars of notes, then ringing out to silence, with no offset.
TEST(FirstSongTest, TheDocumentedSongSoundsAsWritten) {
  const std::string song = Slurp(QEL_SOURCE_DIR "/examples/first_song.toml");
  ASSERT_FALSE(song.empty());
  EXPECT_NE(Slurp(QEL_SOURCE_DIR "/docs/song_format.md").find("```toml\n" + song + "```\n"), std::string::npos)
      << "docs/song_format.md shows another song than examples/first_song.toml";
  const Levels levels = Render(CompileSongFile(QEL_SOURCE_DIR "/examples/first_song.toml"), kBarFrames, 8);
  EXPECT_EQ(levels.clipped, 0u);
  EXPECT_LT(levels.peak_db, -0.5);
  EXPECT_GT(levels.peak_db, -12.0);
  EXPECT_GT(levels.quietest_block_db, -35.0);
  EXPECT_LT(levels.end_peak_db, -50.0);
  EXPECT_LT(levels.dc_db, -50.0);
}

// Eight bars of notes and nothing else, for each instrument: its defaults
// alone make it heard.
TEST(FirstSongTest, ASongOfNotesAloneSounds) {
  struct Case {
    const char* type;
    const char* column;
    const char* cell;
  };
  const Case cases[] = {
      {"UnisonSynth", "note", "C-4"},      {"MonoSynth", "note", "C-4"}, {"WavetableSynth", "note", "C-4"},
      {"BandLimitedSynth", "note", "C-4"}, {"DrumSynth", "tone", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string grid = std::string(c.column) + "\n";
    for (int beat = 0; beat < 4; ++beat) grid += std::string(c.cell) + "\n..\n..\n..\n";
    const std::string source = std::string("[song]\ntempo = 120\nlines_per_beat = 4\n") +
                               "[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n" +
                               "[[unit]]\nname = \"lead\"\ntype = \"" + c.type + "\"\n" +
                               "[routing]\nroutes = [{ from = \"lead\", to = \"mix\" }]\n" +
                               "[pattern.bar]\nunit = \"lead\"\ngrid = '''\n" + grid + "'''\n" +
                               "[arrangement]\nplay = [{ at = 0, pattern = \"bar\", repeat = 8 }]\n";
    const Levels levels = Render(CompileSong(source, "notes.toml"), kBarFrames);
    EXPECT_GT(levels.peak_db, -24.0);
    EXPECT_GT(levels.quietest_block_db, -50.0);
    EXPECT_EQ(levels.clipped, 0u);
  }
}

// The README's two commands, then the stems: every synth of the example sends
// sound (a unit that stays silent gets no stem), and nothing clips.
TEST(FullSongExampleTest, CompilesAndRendersThroughThePrograms) {
  const std::string dir = test::TempDir();
  ASSERT_EQ(test::RunCommand("'" QELSONG_PATH "' compile '" + kExample + "' -o '" + dir + "/night_drive.qek'"), 0);
  ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q night_drive.qek -o night_drive.wav" +
                             " --stems stems 2>stderr.txt"),
            0)
      << Slurp(dir + "/stderr.txt");
  EXPECT_EQ(Slurp(dir + "/stderr.txt"), "") << "no clipped samples";

  const std::string wav = Slurp(dir + "/night_drive.wav");
  ASSERT_EQ(wav.size(), 44 + 4 * static_cast<std::size_t>(kFrames));
  const std::vector<std::uint8_t> head(wav.begin(), wav.begin() + 44);
  EXPECT_EQ(test::ReadU32(head, 4), 36 + 4 * kFrames);
  EXPECT_EQ(test::ReadU32(head, 40), 4 * kFrames);
  // The stems are float; their mix is the --float render.
  ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q night_drive.qek -o float.wav --float"), 0);
  EXPECT_EQ(Slurp(dir + "/stems/mix.wav"), Slurp(dir + "/float.wav"));
  for (const char* stem :
       {"04-MonoSynth.wav", "05-WavetableSynth.wav", "07-BandLimitedSynth.wav", "08-MonoSynth.wav"}) {
    EXPECT_TRUE(PathExists(dir + "/stems/" + stem)) << stem;
  }
  test::RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace qel
