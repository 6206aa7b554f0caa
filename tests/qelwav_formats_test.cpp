// The published outputs as a user asks for them on the command line: each
// container decoded again and compared with the plain WAV, pipes, stems,
// tags, dither, clipping and the loudness target on the built-in song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>

#include "app/encoder.h"
#include "platform/loudness_meter.h"
#include "platform/sound_file.h"
#include "platform/sound_tags.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::ProgramRun;
using test::Slurp;

DecodedSound Decode(const std::string& path) {
  DecodedSound sound;
  std::string error;
  EXPECT_TRUE(ReadSoundFile(path, &sound, &error)) << path << ": " << error;
  return sound;
}

// The integrated loudness and true peak of a decoded sound, or of `frames`
// of it from `first` on.
Loudness Measure(const DecodedSound& sound, std::size_t first = 0, std::size_t frames = 0) {
  if (frames == 0) frames = static_cast<std::size_t>(sound.frames) - first;
  LoudnessMeter meter;
  std::string error;
  Loudness measured;
  EXPECT_TRUE(meter.Open(sound.rate_hz, &error) && meter.Add(sound.samples.data() + 2 * first, frames, &error) &&
              meter.Result(&measured, &error))
      << error;
  return measured;
}

// Normalised correlation of both channels of `b`, `lag` frames late, with
// `a`, over frames [from, to) of `a`.
double Correlation(const DecodedSound& a, const DecodedSound& b, std::size_t lag, std::size_t from, std::size_t to) {
  double sa = 0.0, sb = 0.0, sab = 0.0;
  to = std::min({to, static_cast<std::size_t>(a.frames), static_cast<std::size_t>(b.frames) - lag});
  for (std::size_t i = from; i < to; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const double x = a.samples[2 * i + c];
      const double y = b.samples[2 * (i + lag) + c];
      sa += x * x;
      sb += y * y;
      sab += x * y;
    }
  }
  return sa > 0.0 && sb > 0.0 ? sab / std::sqrt(sa * sb) : -1.0;
}

// The whole song's correlation of `b` (same rate) with `a`, at the encoder
// delay of 0..max_lag frames that fits best over a busy stretch (from 4 s).
double BestCorrelation(const DecodedSound& a, const DecodedSound& b, int max_lag) {
  const std::size_t from = 4 * static_cast<std::size_t>(a.rate_hz);
  std::size_t best_lag = 0;
  double best = -2.0;
  for (std::size_t lag = 0; lag <= static_cast<std::size_t>(max_lag); ++lag) {
    const double r = Correlation(a, b, lag, from, from + 8192);
    if (r > best) best = r, best_lag = lag;
  }
  return Correlation(a, b, best_lag, 0, static_cast<std::size_t>(a.frames));
}

class QelwavFormatsTest : public ::testing::Test {
 protected:
  // A short cut of the example song (80 rows, about 9.5 s, every synth
  // playing), compiled once, and its plain WAV.
  static void SetUpTestSuite() {
    song_dir = new std::string(test::TempDir());
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/examples/night_drive.toml");
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    source = std::regex_replace(source, std::regex("\nlength = 416\n"), "\nlength = 80\n");
    std::ofstream(*song_dir + "/song.toml") << source;
    ASSERT_EQ(test::RunProgram(QELSONG_PATH, *song_dir, "compile song.toml -o song.qek").status, 0);
    ASSERT_EQ(test::RunProgram(QELWAV_PATH, *song_dir, "-q song.qek -o plain.wav").status, 0);
    ASSERT_EQ(test::RunProgram(QELWAV_PATH, *song_dir, "-q song.qek -o float.wav --float").status, 0);
  }
  static void TearDownTestSuite() {
    test::RunCommand("rm -rf '" + *song_dir + "'");
    delete song_dir;
  }
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  ProgramRun Qelwav(const std::string& args) {
    return test::RunProgram(QELWAV_PATH, dir, "'" + *song_dir + "/song.qek' " + args);
  }
  static DecodedSound Plain() { return Decode(*song_dir + "/plain.wav"); }

  static std::string* song_dir;
  std::string dir;
};

std::string* QelwavFormatsTest::song_dir = nullptr;

TEST_F(QelwavFormatsTest, EveryContainerDecodesToTheSong) {
  struct Case {
    const char* args;
    const char* file;
    int major_format;
    int subtype;
    int rate_hz;
    // Lossless: 16 (the plain WAV's samples) or 24 (within a step of the
    // float WAV's); 0: lossy.
    int bits;
  };
  const Case kCases[] = {
      {"-o a.wav --bits 24", "a.wav", 0x010000, 0x0003, 44100, 24},
      {"-o a.flac", "a.flac", 0x170000, 0x0002, 44100, 16},
      {"-o b.flac --bits 24 --quality 0", "b.flac", 0x170000, 0x0003, 44100, 24},
      {"-o a.ogg --quality 6", "a.ogg", 0x200000, 0x0060, 44100, 0},
      {"-o a.opus", "a.opus", 0x200000, 0x0064, 48000, 0},
      {"-o a.mp3 --quality 8", "a.mp3", 0x230000, 0x0082, 44100, 0},
      {"-o q.mp3 --quality 0", "q.mp3", 0x230000, 0x0082, 44100, 0},
      {"-o x --format mp3", "x", 0x230000, 0x0082, 44100, 0},
  };
  const DecodedSound plain = Plain();
  const DecodedSound floats = Decode(*song_dir + "/float.wav");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = Qelwav(std::string("-q ") + c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const DecodedSound sound = Decode(dir + "/" + c.file);
    EXPECT_EQ(sound.major_format, c.major_format);
    EXPECT_EQ(sound.subtype, c.subtype);
    EXPECT_EQ(sound.rate_hz, c.rate_hz);
    ASSERT_EQ(sound.channels, 2);
    const double seconds = static_cast<double>(sound.frames) / sound.rate_hz;
    EXPECT_NEAR(seconds, static_cast<double>(plain.frames) / 44100.0, 0.06);
    if (c.bits == 16) {
      EXPECT_EQ(sound.samples, plain.samples);
    } else if (c.bits == 24) {
      ASSERT_EQ(sound.samples.size(), floats.samples.size());
      int wrong = 0;
      for (std::size_t i = 0; i < floats.samples.size(); ++i) {
        wrong += std::fabs(static_cast<double>(sound.samples[i]) - floats.samples[i]) > 1.0 / 8388608.0;
      }
      EXPECT_EQ(wrong, 0);
    } else if (sound.rate_hz == 44100) {
      EXPECT_GT(BestCorrelation(plain, sound, 4096), 0.98);
    } else {
      // Compare at the file's rate: the plain mix converted the same way.
      ASSERT_EQ(Qelwav("-q -o ref.wav --bits 32f --rate " + std::to_string(c.rate_hz)).status, 0);
      EXPECT_GT(BestCorrelation(Decode(dir + "/ref.wav"), sound, 4096), 0.98);
    }
  }
}

TEST_F(QelwavFormatsTest, StreamsEveryContainer) {
  struct Case {
    const char* file;  // the same render to a file
    const char* args;
  };
  const Case kCases[] = {
      {"f.flac", "--format flac"},
      {"f.ogg", "--format ogg"},
      {"f.opus", "--format opus"},
      {"f.mp3", "--format mp3"},
      // WAVs the encoder writes: sizes up front, tags included.
      {"f.wav", "--bits 24 --rate 48000 --title 'Night Drive'"},
      {"f.wav", "--bits 32f --gain -2 --tail 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    const ProgramRun piped = Qelwav(std::string("-q -o - ") + c.args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    std::ofstream(dir + "/piped", std::ios::binary) << piped.out;
    ASSERT_EQ(Qelwav(std::string("-q -o ") + c.file + " " + c.args).status, 0);
    const DecodedSound a = Decode(dir + "/piped");
    const DecodedSound b = Decode(dir + "/" + c.file);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.rate_hz, b.rate_hz);
    EXPECT_EQ(a.tags.title, b.tags.title);
    if (std::string(c.file) == "f.flac" || std::string(c.file) == "f.mp3") {
      // Encoded whole first: the FLAC's header has its final sizes and no
      // bytes follow its last frame; the MP3 has the length frame that
      // takes the encoder's delay and padding off.
      EXPECT_TRUE(piped.out == Slurp(dir + "/" + c.file));
      EXPECT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.frames, Plain().frames);
    } else if (std::string(c.args).find("--tail") != std::string::npos) {
      // The pipe's header is written first, so its tail runs the whole
      // second, in whole rows of 5,250 frames.
      ASSERT_EQ(a.frames, Plain().frames + (44100 + 5249) / 5250 * 5250);
      EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), a.samples.begin()));
    } else {
      EXPECT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.samples, b.samples);
    }
  }
}

TEST_F(QelwavFormatsTest, PlainWavOptionsKeepTheOwnWriterAndDitherIsReproducible) {
  const std::string plain = Slurp(*song_dir + "/plain.wav");
  for (const char* args : {"-o a.wav --no-dither", "-o a.wav --bits 16", "-o a.wav --gain 0"}) {
    ASSERT_EQ(Qelwav(std::string("-q ") + args).status, 0) << args;
    EXPECT_EQ(Slurp(dir + "/a.wav"), plain) << args;
  }
  ASSERT_EQ(Qelwav("-q -o f1.wav --float").status, 0);
  ASSERT_EQ(Qelwav("-q -o f2.wav --bits 32f").status, 0);
  EXPECT_EQ(Slurp(dir + "/f1.wav"), Slurp(dir + "/f2.wav"));

  ASSERT_EQ(Qelwav("-q -o d1.wav --gain -3").status, 0);
  ASSERT_EQ(Qelwav("-q -o d2.wav --gain -3").status, 0);
  ASSERT_EQ(Qelwav("-q -o n.wav --gain -3 --no-dither").status, 0);
  EXPECT_EQ(Slurp(dir + "/d1.wav"), Slurp(dir + "/d2.wav"));
  const DecodedSound dithered = Decode(dir + "/d1.wav");
  const DecodedSound undithered = Decode(dir + "/n.wav");
  ASSERT_EQ(dithered.samples.size(), undithered.samples.size());
  EXPECT_NE(dithered.samples, undithered.samples);
  // Without dither each sample is the nearest step to the float mix at the
  // same gain; dither moves some of them further.
  ASSERT_EQ(Qelwav("-q -o f.wav --bits 32f --gain -3").status, 0);
  const DecodedSound floats = Decode(dir + "/f.wav");
  ASSERT_EQ(floats.samples.size(), undithered.samples.size());
  int far = 0;
  int moved = 0;
  for (std::size_t i = 0; i < floats.samples.size(); ++i) {
    const double target = static_cast<double>(floats.samples[i]) * 32768.0;
    far += std::fabs(undithered.samples[i] * 32768.0 - target) > 0.5 + 1e-3;
    moved += std::fabs(dithered.samples[i] * 32768.0 - target) > 0.5 + 1e-3;
  }
  EXPECT_EQ(far, 0);
  EXPECT_GT(moved, static_cast<int>(floats.samples.size()) / 10);
}

// The encoder runs on a thread of its own behind rows rendered ahead in
// batches: the file is the one a one-thread render writes, with dither and a
// rate change too.
TEST_F(QelwavFormatsTest, EncodedFilesAreTheSameOnEveryThreadCount) {
  for (const char* args : {"-o a.flac", "-o a.flac --gain -3 --rate 48000", "-o a.wav --bits 24"}) {
    ASSERT_EQ(Qelwav(std::string("-q -j 1 ") + args).status, 0) << args;
    const std::string one = Slurp(dir + "/" + std::string(args).substr(3, 6));
    for (const char* threads : {"-j 2 ", "-j 8 "}) {
      ASSERT_EQ(Qelwav(std::string("-q ") + threads + args).status, 0) << args;
      EXPECT_EQ(Slurp(dir + "/" + std::string(args).substr(3, 6)), one) << threads << args;
    }
  }
}

TEST_F(QelwavFormatsTest, RateChangeKeepsTheDuration) {
  const DecodedSound plain = Plain();
  for (const int rate : {22050, 48000, 96000}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(Qelwav("-q -o r.flac --rate " + std::to_string(rate)).status, 0);
    const DecodedSound sound = Decode(dir + "/r.flac");
    EXPECT_EQ(sound.rate_hz, rate);
    EXPECT_NEAR(static_cast<double>(sound.frames), static_cast<double>(plain.frames) * rate / 44100.0, 1.0);
  }
}

TEST_F(QelwavFormatsTest, TagsGoWhereGiven) {
  ASSERT_EQ(Qelwav("-q -o t.wav --title 'Night Drive' --artist Someone --comment 'first cut'").status, 0);
  const DecodedSound wav = Decode(dir + "/t.wav");
  EXPECT_EQ(wav.tags.title, "Night Drive");
  EXPECT_EQ(wav.tags.artist, "Someone");
  EXPECT_EQ(wav.tags.comment, "first cut");
  EXPECT_EQ(wav.samples, Plain().samples);  // tags alone add no dither
  EXPECT_NE(Slurp(dir + "/t.wav").find("LIST"), std::string::npos);
  EXPECT_EQ(Slurp(*song_dir + "/plain.wav").find("LIST"), std::string::npos);

  // UTF-8 text in every container, to a file and to a pipe; the loudness tags
  // from the samples written.
  const std::string tags = " --title '\xC3\x84rger' --album Roads --track 3/12 --date 2026 --replaygain";
  for (const char* format : {"wav", "flac", "ogg", "opus", "mp3"}) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(format) + (piped ? " piped" : ""));
      const std::string file = std::string("u.") + format;
      const ProgramRun run = Qelwav(std::string("-q --format ") + format + " -o " + (piped ? "-" : file) + tags);
      ASSERT_EQ(run.status, 0) << run.err;
      if (piped) std::ofstream(dir + "/" + file, std::ios::binary) << run.out;
      FoundTags found;
      std::string error;
      ASSERT_TRUE(ReadSoundTags(dir + "/" + file, &found, &error)) << error;
      EXPECT_EQ(found.text.title, "\xC3\x84rger");
      EXPECT_EQ(found.text.album, "Roads");
      EXPECT_EQ(found.text.track, "3/12");
      EXPECT_EQ(found.text.date, "2026");
      const Loudness loudness = Measure(Decode(dir + "/" + file));
      if (std::string(format) == "opus") {
        // R128 gain to −23 LUFS in 1/256 dB, within the encoder's change.
        EXPECT_NEAR(std::stod(found.r128_track_gain) / 256.0, -23.0 - loudness.integrated_lufs, 0.3);
      } else {
        EXPECT_NEAR(std::stod(found.replaygain_track_gain), -18.0 - loudness.integrated_lufs, 0.3);
        EXPECT_NEAR(20.0 * std::log10(std::stod(found.replaygain_track_peak)), loudness.true_peak_dbtp, 0.5);
      }
    }
  }
  // A WAV on a pipe carries its tags in the header it writes first.
  const ProgramRun run = Qelwav("-q -o - --bits 24 --title '\xC3\x84rger' --genre Synthwave");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ofstream(dir + "/p.wav", std::ios::binary) << run.out;
  FoundTags found;
  std::string error;
  ASSERT_TRUE(ReadSoundTags(dir + "/p.wav", &found, &error)) << error;
  EXPECT_EQ(found.text.title, "\xC3\x84rger");
  EXPECT_EQ(found.text.genre, "Synthwave");
  EXPECT_EQ(Decode(dir + "/p.wav").frames, Plain().frames);
}

// Two readers of their own show a non-ASCII title in every container, to a
// file and from a pipe: ffprobe (format or stream tags) and mediainfo.
TEST_F(QelwavFormatsTest, IndependentReadersShowTheTitle) {
  if (test::RunCommand("command -v ffprobe >/dev/null && command -v mediainfo >/dev/null") != 0) {
    GTEST_SKIP() << "needs ffprobe and mediainfo";
  }
  const std::string title = "\xC3\x84rger";
  for (const std::string args : {"-o t.wav --bits 24", "-o t.flac", "-o t.ogg", "-o t.opus", "-o t.mp3",
                                 "-o - --bits 24 > t.wav", "-o - --format flac > t.flac"}) {
    SCOPED_TRACE(args);
    std::smatch name;
    ASSERT_TRUE(std::regex_search(args, name, std::regex("t\\.[a-z0-9]+")));
    const std::string file = name.str();
    ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q '" + *song_dir + "/song.qek' --title '" +
                               title + "' " + args),
              0);
    const ProgramRun ffprobe = test::RunProgram(
        "ffprobe", dir, "-v error -show_entries format_tags=title:stream_tags=title -of default=nw=1:nk=1 " + file);
    EXPECT_EQ(ffprobe.out, title + "\n");
    const ProgramRun mediainfo = test::RunProgram("mediainfo", dir, "'--Inform=General;%Title%' " + file);
    EXPECT_EQ(mediainfo.out, title + "\n");
  }
}

// A song source's [song] tags reach the file; the command line replaces them.
TEST_F(QelwavFormatsTest, SongSourceTagsReachTheFile) {
  std::string source = Slurp(QEL_SOURCE_DIR "/examples/first_song.toml");
  source = std::regex_replace(source, std::regex("\\[song\\]\n"), "[song]\ntrack = 7\ngenre = \"Demo\"\n");
  std::ofstream(dir + "/first.toml") << source;
  const ProgramRun run = test::RunProgram(QELWAV_PATH, dir, "-q first.toml -o first.mp3 --artist Other");
  ASSERT_EQ(run.status, 0) << run.err;
  FoundTags found;
  std::string error;
  ASSERT_TRUE(ReadSoundTags(dir + "/first.mp3", &found, &error)) << error;
  EXPECT_EQ(found.text.title, "First Song");
  EXPECT_EQ(found.text.artist, "Other");
  EXPECT_EQ(found.text.track, "7");
  EXPECT_EQ(found.text.genre, "Demo");
}

TEST_F(QelwavFormatsTest, StemsTakeTheSameOptions) {
  const ProgramRun run = Qelwav("-q -o mix.flac --gain -6 --rate 48000 --stems stems");
  ASSERT_EQ(run.status, 0) << run.err;
  // The stem of the mix is the output itself.
  const DecodedSound mix = Decode(dir + "/stems/mix.flac");
  EXPECT_EQ(mix.rate_hz, 48000);
  EXPECT_EQ(mix.samples, Decode(dir + "/mix.flac").samples);
  const DecodedSound drums = Decode(dir + "/stems/01-DrumSynth.flac");
  EXPECT_EQ(drums.rate_hz, 48000);
  EXPECT_EQ(drums.frames, mix.frames);
  EXPECT_FALSE(test::PathExists(dir + "/stems/01-DrumSynth.wav"));
  // Unit 8 (a Delay on nothing) stays silent and leaves no file, as with WAV stems.
  ASSERT_EQ(test::RunProgram(QELWAV_PATH, dir, "-q '" + *song_dir + "/song.qek' -o plain.wav --stems wav").status, 0);
  for (int unit = 1; unit <= 12; ++unit) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d-", unit);
    const int in_wav = test::RunCommand("ls '" + dir + "/wav/" + prefix + "'*.wav >/dev/null 2>&1");
    const int in_flac = test::RunCommand("ls '" + dir + "/stems/" + prefix + "'*.flac >/dev/null 2>&1");
    EXPECT_EQ(in_wav == 0, in_flac == 0) << unit;
  }
}

TEST_F(QelwavFormatsTest, ClippingIsReportedForEveryContainer) {
  for (const char* file : {"c.wav", "c.flac", "c.mp3", "c.ogg"}) {
    SCOPED_TRACE(file);
    const ProgramRun run = Qelwav(std::string("-q --gain 30 -o ") + file);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_search(
        run.err,
        std::regex(std::string("^qelwav: ") + file + ": warning: [0-9,]+ clipped samples, the first in row [0-9]+\n$")))
        << run.err;
  }
}

// A FLAC stem that clips is named with its count; a WAV output's stems are
// float and keep what lies past full scale, so only the output clips.
TEST_F(QelwavFormatsTest, ClippedStemsAreNamed) {
  ProgramRun run = Qelwav("-q --gain 30 -o c.flac --stems flac");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("\nqelwav: flac/01-DrumSynth.flac: warning: [0-9,]+ clipped samples in this stem, the "
                          "first in row [0-9]+ \\(a WAV output gets float stems, which keep them\\)\n")))
      << run.err;
  run = Qelwav("-q --gain 30 --bits 24 -o c.wav --stems wav");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.err, std::regex("qelwav: c.wav: warning: [0-9,]+ clipped samples, the first in "
                                                   "row [0-9]+\n")))
      << run.err;
  float peak = 0.0f;
  for (const float v : Decode(dir + "/wav/01-DrumSynth.wav").samples) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 1.0f);
}

TEST_F(QelwavFormatsTest, BadCombinationsWriteNothing) {
  const char* kArgs[] = {
      "-o a.mp3 --bits 24",
      "-o a.wav --quality 3",
      "-o a.opus --rate 44100",
      "-o a.wav --format aiff",
      "-o a.wav --true-peak -1",
      "-o a.wav --gain 1 --normalize -14",
      "-o a.wav --bits 20",
      "-o a.mp3 --rate 96000",
      "--info --format flac",
      "-o a.ogg --rate 250000",
      "-o a.flac --artist \"$(printf 'caf\\351')\"",
  };
  for (const char* args : kArgs) {
    SCOPED_TRACE(args);
    const ProgramRun run = Qelwav(std::string("-q ") + args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err, "");
    EXPECT_EQ(test::RunCommand("[ -z \"$(ls -A '" + dir + "' | grep -v '^std...\\.txt$')\" ]"), 0)
        << "files left behind";
  }
}

// The built-in song, measured and scaled to −16 LUFS under a −1 dBTP
// ceiling: a gain down, its peak already under the ceiling.
TEST_F(QelwavFormatsTest, FullSongNormalizesToMinus16Lufs) {
  const ProgramRun run = test::RunProgram(QELWAV_PATH, dir, "-o song.flac --normalize -16 --true-peak -1");
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedSound sound = Decode(dir + "/song.flac");
  const Loudness measured = Measure(sound);
  EXPECT_NEAR(measured.integrated_lufs, -16.0, 0.2);
  EXPECT_LE(measured.true_peak_dbtp, -1.0 + 0.05);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m,
                                std::regex(" Loudness (-?[0-9.]+) LUFS, true peak (-?[0-9.]+) dBTP; gain ([-+][0-9.]+) "
                                           "dB; now (-?[0-9.]+) LUFS, true peak (-?[0-9.]+) dBTP\n")))
      << run.out;
  EXPECT_NEAR(std::stod(m[1]) + std::stod(m[3]), std::stod(m[4]), 0.1);
  EXPECT_NEAR(std::stod(m[4]), measured.integrated_lufs, 0.05);
  EXPECT_NEAR(std::stod(m[5]), measured.true_peak_dbtp, 0.05);
}

// Frames [first, end) of `sound`'s samples.
std::vector<float> Slice(const DecodedSound& sound, std::int64_t first, std::int64_t end) {
  return {sound.samples.begin() + 2 * first, sound.samples.begin() + 2 * end};
}

// --start and --end cut every format's file from the whole render: gain,
// rate converter and dither run from row 0, so the window holds the whole
// render's samples, at the output rate from ConvertedFrames of its ends; on
// a pipe the header announces that length.
TEST_F(QelwavFormatsTest, WindowsOfEveryFormatAreSlicesOfTheWholeRender) {
  // Rows of 5,250 frames: 2 s is frame 88,200, in row 16; 5 s is 220,500.
  constexpr std::int64_t kFirst = 88200;
  constexpr std::int64_t kEnd = 220500;
  const char* kArgs[] = {
      "-o w.flac",
      "-o w.wav --bits 24 --gain -3",  // dithered
      "-o w.wav --bits 32f --gain 2",
      "-o w.flac --rate 48000",  // converted and dithered
      "-o w.wav --bits 24 --rate 8000",
      "-o w.wav --bits 16 --rate 96000 --no-dither",
  };
  for (const char* args : kArgs) {
    SCOPED_TRACE(args);
    ASSERT_EQ(Qelwav(std::string("-q ") + args).status, 0);
    const DecodedSound whole =
        Decode(dir + "/" + (std::string(args).find("flac") != std::string::npos ? "w.flac" : "w.wav"));
    for (const char* window : {"--start 2s --end 5s", "--start 2s", "--end 5s"}) {
      SCOPED_TRACE(window);
      const std::string part_args = std::string(args) + " " + window;
      const ProgramRun run = Qelwav("-q " + part_args);
      ASSERT_EQ(run.status, 0) << run.err;
      const DecodedSound part =
          Decode(dir + "/" + (std::string(args).find("flac") != std::string::npos ? "w.flac" : "w.wav"));
      const bool from_start = std::string(window).find("--start") != std::string::npos;
      const bool to_end = std::string(window).find("--end") != std::string::npos;
      const std::int64_t first = from_start ? ConvertedFrames(kFirst, whole.rate_hz) : 0;
      const std::int64_t end = to_end ? ConvertedFrames(kEnd, whole.rate_hz) : whole.frames;
      ASSERT_EQ(part.rate_hz, whole.rate_hz);
      ASSERT_EQ(part.frames, end - first);
      EXPECT_TRUE(part.samples == Slice(whole, first, end));
    }
  }
  // A WAV on a pipe announces the window's length in its header.
  const ProgramRun piped = Qelwav("-q -o - --bits 24 --rate 48000 --start 2s --end 5s");
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::ofstream(dir + "/piped.wav", std::ios::binary) << piped.out;
  const DecodedSound from_pipe = Decode(dir + "/piped.wav");
  ASSERT_EQ(from_pipe.frames, ConvertedFrames(kEnd, 48000) - ConvertedFrames(kFirst, 48000));
  ASSERT_EQ(Qelwav("-q -o w.wav --bits 24 --rate 48000 --start 2s --end 5s").status, 0);
  EXPECT_EQ(from_pipe.samples, Decode(dir + "/w.wav").samples);
}

// The lossy containers take the window too: about its length once decoded,
// and the sound of the whole render there.
TEST_F(QelwavFormatsTest, LossyWindowsHoldTheWindow) {
  const DecodedSound plain = Plain();
  for (const char* file : {"w.ogg", "w.opus", "w.mp3"}) {
    SCOPED_TRACE(file);
    const ProgramRun run = Qelwav(std::string("-q -o ") + file + " --start 2s --end 7s");
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedSound part = Decode(dir + "/" + file);
    const double seconds = static_cast<double>(part.frames) / part.rate_hz;
    EXPECT_NEAR(seconds, 5.0, 0.06);
    if (part.rate_hz == 44100) {
      DecodedSound window = plain;
      window.samples = Slice(plain, 88200, 308700);
      window.frames = 308700 - 88200;
      // The busy stretch BestCorrelation looks at starts 4 s into the part.
      EXPECT_GT(BestCorrelation(window, part, 4096), 0.98);
    }
  }
}

// Stems of a window, in the row loop's WAV and through the encoder: each
// stem's window is the slice of the whole stem, and the mix stem the output
// (beside a 16-bit WAV, the float render of the same window).
TEST_F(QelwavFormatsTest, StemsOfAWindowAreSlicesOfTheWholeStems) {
  for (const char* format :
       {"-o mix.wav", "-o mix.flac --gain -6", "-o mix.wav --float", "-o mix.wav --bits 24 --rate 48000"}) {
    SCOPED_TRACE(format);
    const std::string extension = std::string(format).find("flac") != std::string::npos ? ".flac" : ".wav";
    ASSERT_EQ(Qelwav(std::string("-q ") + format + " --stems whole").status, 0);
    // The drums play from bar 4 (5.6 s) on.
    const ProgramRun run = Qelwav(std::string("-q ") + format + " --stems part --start 6s --end 9s");
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedSound mix = Decode(dir + "/mix" + extension);
    // Beside an integer WAV the stems are float: their mix is the float
    // render of the same window.
    std::string float_args = std::regex_replace(format, std::regex("--bits 24"), "--bits 32f");
    if (float_args == "-o mix.wav") float_args += " --float";
    if (extension == ".wav" && float_args != format) {
      ASSERT_EQ(
          Qelwav("-q " + std::regex_replace(float_args, std::regex("mix.wav"), "float.wav") + " --start 6s --end 9s")
              .status,
          0);
      EXPECT_EQ(Decode(dir + "/part/mix.wav").samples, Decode(dir + "/float.wav").samples);
    } else {
      EXPECT_EQ(Decode(dir + "/part/mix" + extension).samples, mix.samples);
    }
    const DecodedSound whole_drums = Decode(dir + "/whole/01-DrumSynth" + extension);
    const DecodedSound drums = Decode(dir + "/part/01-DrumSynth" + extension);
    const std::int64_t first = ConvertedFrames(6 * 44100, whole_drums.rate_hz);
    const std::int64_t end = ConvertedFrames(9 * 44100, whole_drums.rate_hz);
    ASSERT_EQ(drums.frames, end - first);
    EXPECT_TRUE(drums.samples == Slice(whole_drums, first, end));
    EXPECT_EQ(drums.frames, mix.frames);
    test::RunCommand("rm -rf '" + dir + "/whole' '" + dir + "/part'");
  }
}

// A loudness target measures the window that is written, not the song.
TEST_F(QelwavFormatsTest, NormalizeMeasuresTheWindow) {
  const ProgramRun run = Qelwav("-o w.flac --normalize -20 --start 1s --end 4s");
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedSound sound = Decode(dir + "/w.flac");
  ASSERT_EQ(sound.frames, 3 * 44100);
  const Loudness measured = Measure(sound);
  EXPECT_NEAR(measured.integrated_lufs, -20.0, 0.2);
  // The whole song brought to the same target is at another level there.
  ASSERT_EQ(Qelwav("-q -o whole.flac --normalize -20").status, 0);
  const DecodedSound whole = Decode(dir + "/whole.flac");
  const Loudness whole_window = Measure(whole, 44100, static_cast<std::size_t>(sound.frames));
  EXPECT_GT(std::fabs(whole_window.integrated_lufs - measured.integrated_lufs), 1.0);
}

// The closing line of --normalize: what the first pass measured, the gain,
// and what the written file measures.
struct LevelLine {
  double before_lufs, gain_db, after_lufs, after_dbtp;
};
std::optional<LevelLine> ParseLevelLine(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m,
                         std::regex(" Loudness (-?[0-9.]+) LUFS, true peak (-?[0-9.]+) dBTP; gain ([-+][0-9.]+) "
                                    "dB; now (-?[0-9.]+) LUFS, true peak (-?[0-9.]+) dBTP\n"))) {
    return std::nullopt;
  }
  return LevelLine{std::stod(m[1]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
}

// A song whose mix runs 12 dB above full scale: eight synths at full amount.
std::string LoudSong() {
  std::string units, routes, plays;
  for (const char name : std::string("abcdefgh")) {
    const std::string n(1, name);
    units += "[[unit]]\nname = \"" + n + "\"\ntype = \"MonoSynth\"\n";
    routes += std::string(routes.empty() ? "" : ", ") + "{ from = \"" + n + "\", to = \"mix\", amount = 255 }";
    plays += std::string(plays.empty() ? "" : ", ") + "{ at = 0, pattern = \"a\", unit = \"" + n + "\", repeat = 16 }";
  }
  return "[song]\ntempo = 120\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"MasterTrack\"\n" + units +
         "[routing]\nroutes = [" + routes + "]\n[pattern.a]\nunit = \"a\"\ngrid = '''\nnote\nC-4\n'''\n" +
         "[arrangement]\nplay = [" + plays + "]\n";
}

// --normalize measures the float mix, not the samples clamped for the file,
// keeps the true peak of the written file (decoded, for the lossy formats)
// under the ceiling, −1 dBTP unless --true-peak says otherwise, says so when
// the ceiling keeps the target out of reach, closes with the written file's
// figures, and leaves a silent song silent.
TEST_F(QelwavFormatsTest, NormalizeHoldsTargetAndCeilingOnTheWrittenFile) {
  std::ofstream(dir + "/loud.toml") << LoudSong();
  ProgramRun run = test::RunProgram(QELWAV_PATH, dir, "loud.toml -o loud.flac --normalize -14");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Loudness measured = Measure(Decode(dir + "/loud.flac"));
  EXPECT_NEAR(measured.integrated_lufs, -14.0, 0.1);
  EXPECT_LE(measured.true_peak_dbtp, -1.0 + 0.01);

  struct Case {
    const char* args;
    const char* file;
    double lufs;  // NaN: out of reach
    double ceiling_dbtp;
  };
  const Case kCases[] = {
      {"-o a.opus --normalize -17 --true-peak -2", "a.opus", -17.0, -2.0},
      {"-o a.ogg --normalize -16", "a.ogg", -16.0, -1.0},
      {"-o a.mp3 --normalize -17 --true-peak -1.5", "a.mp3", -17.0, -1.5},
      {"-o c.flac --normalize -3", "c.flac", std::nan(""), -1.0},
      {"-o c.opus --normalize -3 --true-peak -3", "c.opus", std::nan(""), -3.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    run = Qelwav(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    measured = Measure(Decode(dir + "/" + c.file));
    EXPECT_LE(measured.true_peak_dbtp, c.ceiling_dbtp + 0.01);
    const std::optional<LevelLine> line = ParseLevelLine(run.out);
    ASSERT_TRUE(line.has_value()) << run.out;
    EXPECT_NEAR(line->after_lufs, measured.integrated_lufs, 0.05);
    EXPECT_NEAR(line->after_dbtp, measured.true_peak_dbtp, 0.05);
    if (std::isnan(c.lufs)) {
      EXPECT_NE(run.err.find("warning: -3.0 LUFS is out of reach under the true-peak ceiling of "), std::string::npos)
          << run.err;
      EXPECT_NEAR(measured.true_peak_dbtp, c.ceiling_dbtp, 0.3);
    } else {
      EXPECT_NEAR(measured.integrated_lufs, c.lufs, 0.2);
      EXPECT_EQ(run.err, "");
    }
  }

  // Silence: the level stays, and no dither is added.
  std::ofstream(dir + "/silent.toml") << "[song]\ntempo = 120\nlines_per_beat = 4\nlength = 16\n[[unit]]\n"
                                         "name = \"mix\"\ntype = \"MasterTrack\"\n";
  run = test::RunProgram(QELWAV_PATH, dir, "-q silent.toml -o silent.flac --normalize -14");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: silent; the level stays as it is"), std::string::npos) << run.err;
  const DecodedSound silent = Decode(dir + "/silent.flac");
  EXPECT_GT(silent.frames, 0);
  EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(), [](float v) { return v == 0.0f; }));
}

// The root mean square of both channels over frames [first, end).
double Rms(const DecodedSound& sound, std::int64_t first, std::int64_t end) {
  double sum = 0.0;
  for (std::int64_t i = 2 * first; i < 2 * end; ++i) sum += static_cast<double>(sound.samples[i]) * sound.samples[i];
  return std::sqrt(sum / static_cast<double>(2 * (end - first)));
}

// --fade-out: every format's file is the song at full level up to the fade,
// then falls in a straight line to silence at its last frame; with --tail the
// whole tail runs and the fade ends with it.
TEST_F(QelwavFormatsTest, FadeOutEndsEveryFormatInSilence) {
  const DecodedSound floats = Decode(*song_dir + "/float.wav");
  const std::int64_t frames = floats.frames;
  constexpr std::int64_t kFade = 2 * 44100;
  const std::int64_t fade_first = frames - kFade;

  // The float WAV: the plain float samples times the fade's gain, exactly.
  ASSERT_EQ(Qelwav("-q --float --fade-out 2 -o f.wav").status, 0);
  const DecodedSound faded = Decode(dir + "/f.wav");
  ASSERT_EQ(faded.frames, frames);
  for (std::int64_t i = 0; i < frames; ++i) {
    const double gain = i < fade_first ? 1.0 : static_cast<double>(frames - 1 - i) / static_cast<double>(kFade - 1);
    for (int c = 0; c < 2; ++c) {
      const double want = static_cast<double>(floats.samples[2 * i + c]) * gain;
      ASSERT_NEAR(faded.samples[2 * i + c], want, 1e-6 + 1e-6 * std::fabs(want)) << "frame " << i;
    }
  }
  EXPECT_EQ(faded.samples[2 * frames - 2], 0.0f);

  const double before = Rms(floats, fade_first - 44100, fade_first);
  for (const char* file : {"a.wav", "a.flac", "a.ogg", "a.opus", "a.mp3"}) {
    SCOPED_TRACE(file);
    const ProgramRun run = Qelwav(std::string("-q --fade-out 2 -o ") + file);
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedSound sound = Decode(dir + "/" + file);
    const std::int64_t rate = sound.rate_hz;
    const std::int64_t end = sound.frames;
    EXPECT_NEAR(static_cast<double>(end) / static_cast<double>(rate), static_cast<double>(frames) / 44100.0, 0.06);
    // Full level in the second before the fade, silence in its last 50 ms.
    const std::int64_t first = end - 2 * rate;
    EXPECT_NEAR(Rms(sound, first - rate, first) / before, 1.0, 0.1);
    EXPECT_LT(Rms(sound, end - rate / 20, end), before * 0.03);
    // Half way down, about half the level, as the song itself is there.
    const double unfaded_half = Rms(floats, fade_first + kFade / 2 - 4410, fade_first + kFade / 2 + 4410);
    EXPECT_NEAR(Rms(sound, first + rate - rate / 10, first + rate + rate / 10) / unfaded_half, 0.5, 0.1);
  }

  // With --tail the whole tail runs, silent or not, and the fade ends it.
  ASSERT_EQ(Qelwav("-q --float --tail 3 --fade-out 1 -o t.wav").status, 0);
  const DecodedSound tail = Decode(dir + "/t.wav");
  EXPECT_GE(tail.frames, frames + 3 * 44100);
  EXPECT_EQ(tail.samples[2 * tail.frames - 2], 0.0f);
  EXPECT_GT(Rms(tail, tail.frames - 44100, tail.frames - 22050), Rms(tail, tail.frames - 22050, tail.frames));
}

}  // namespace
}  // namespace qel
