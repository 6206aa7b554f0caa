// qelwav --play as a user runs it, through SDL's disk audio driver, which
// plays in real time into a file: what the device received is compared with
// the WAV render of the same song.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "app/play_rows.h"
#include "engine/unit_types.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::ProgramRun;
using test::Slurp;
using Clock = std::chrono::steady_clock;

const std::string kExample = QEL_SOURCE_DIR "/examples/night_drive.toml";
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kFrameBytes = 4;
constexpr std::size_t kRowFrames = 5250;  // the example's rows: 126 beats a minute, 4 rows a beat
constexpr std::size_t kRowsPerBar = 16;
// Bytes of one device buffer: the disk driver writes whole ones.
constexpr std::size_t kDeviceBufferBytes = 1024 * kFrameBytes;

// The example song with its [song] length (and so its end) set to `rows`,
// and `from` replaced by `to` in its first occurrence.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the example song no longer holds \"" << from << "\"";
    return;
  }
  text.replace(at, from.size(), to);
}

std::string ExampleText(int rows, const std::string& from = "", const std::string& to = "") {
  std::string text = Slurp(kExample);
  ReplaceFirst(text, "\nlength = 416\n", "\nlength = " + std::to_string(rows) + "\n");
  if (!from.empty()) ReplaceFirst(text, from, to);
  return text;
}

bool AllZero(const std::string& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Where `part` lies in `played`, which must hold it once, exactly and with
// nothing but silence around it: before it only whole device buffers of the
// silence a device plays before its first callback, after it the rest of the
// last buffer and the silence played while the program lets the device drain.
// npos when it does not.
std::size_t FindPlayed(const std::string& played, const std::string& part) {
  for (std::size_t lead = 0; lead <= 2 * kDeviceBufferBytes && lead + part.size() <= played.size();
       lead += kDeviceBufferBytes) {
    if (played.compare(lead, part.size(), part) == 0 && AllZero(played, 0, lead) &&
        AllZero(played, lead + part.size(), played.size())) {
      return lead;
    }
  }
  return std::string::npos;
}

// The player's fade at a switch from one version to the next: 441 frames
// (10 ms) at equal power.
constexpr std::size_t kFadeFrames = 441;

std::int16_t Sample(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                   (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// The longest run of frames that are silent in both channels in
// bytes[from, to).
std::size_t LongestSilence(const std::string& bytes, std::size_t from, std::size_t to) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = from; at + kFrameBytes <= to; at += kFrameBytes) {
    run = Sample(bytes, at) == 0 && Sample(bytes, at + 2) == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Checks that `played` holds, after whole device buffers of silence, the
// old version from `from` up to `at` (byte offsets into the renders), a fade
// of kFadeFrames into the new version, and the new version from there to
// `to`, then silence: no gap, no repeat, the fade where the switch is.
void ExpectSwitch(const std::string& played, const std::string& old_version, const std::string& new_version,
                  std::size_t from, std::size_t at, std::size_t to) {
  ASSERT_LE(to, std::min(old_version.size(), new_version.size()));
  const std::size_t fade = kFadeFrames * kFrameBytes;
  const std::size_t tail = played.rfind(new_version.substr(at + fade, to - at - fade));
  ASSERT_NE(tail, std::string::npos) << "the new version's part after the fade was not played";
  ASSERT_GE(tail, fade + (at - from));
  const std::size_t lead = tail - fade - (at - from);
  EXPECT_EQ(lead % kDeviceBufferBytes, 0u);
  EXPECT_TRUE(AllZero(played, 0, lead));
  EXPECT_EQ(played.compare(lead, at - from, old_version, from, at - from), 0) << "the old version up to the switch";
  EXPECT_TRUE(AllZero(played, tail + (to - at - fade), played.size()));
  constexpr double kQuarterTurn = 1.5707963267948966;
  int off = 0;
  for (std::size_t f = 0; f < kFadeFrames; ++f) {
    const double angle = (static_cast<double>(f) + 0.5) / kFadeFrames * kQuarterTurn;
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t in_song = at + f * kFrameBytes + c * 2;
      const double expected =
          Sample(old_version, in_song) * std::cos(angle) + Sample(new_version, in_song) * std::sin(angle);
      off += std::abs(Sample(played, lead + (at - from) + f * kFrameBytes + c * 2) - expected) > 1.0;
    }
  }
  EXPECT_EQ(off, 0) << "samples of the fade off its equal-power mix";
  // No silence the songs do not have: not a millisecond.
  const std::size_t end = tail + (to - at - fade);
  const std::size_t own = std::max(LongestSilence(old_version, from, at), LongestSilence(new_version, at, to));
  EXPECT_LE(LongestSilence(played, lead, end), std::max<std::size_t>(own, 44));
}

// The note keyboard: the lower letter row a chromatic octave from C, the row
// above it the next octave, as NoteBytes (octave high, semitone 1..12 low).
TEST(NoteKeyboardTest, KeysPlayATrackersLayout) {
  struct Case {
    char key;
    int octave;
    std::uint8_t note;
  };
  const Case kCases[] = {{'z', 4, 0x41}, {'s', 4, 0x42}, {'m', 4, 0x4C}, {'q', 4, 0x51}, {'2', 4, 0x52},
                         {'e', 4, 0x55}, {'r', 4, 0x56}, {'u', 4, 0x5C}, {'z', 0, 0x01}, {'u', 8, 0x9C}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(1, c.key) + " in octave " + std::to_string(c.octave));
    EXPECT_EQ(NoteAbove(c.octave, KeySemitone(c.key)), c.note);
  }
  for (const char key : {'a', '1', 'i', ' ', '<'}) EXPECT_EQ(KeySemitone(key), -1) << key;
  EXPECT_EQ(NoteAbove(9, 12), 0) << "above octave 9 there is no note";
}

// A key's row plays its note on one voice and leaves every setting and every
// other voice alone.
TEST(NoteKeyboardTest, ANoteRowTouchesOnlyItsVoice) {
  const int type = UnitTypeByName("UnisonSynth");
  ASSERT_GE(type, 0);
  const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(type));
  ASSERT_EQ(info.note_columns, 1);
  EXPECT_EQ(NoteVoices(static_cast<std::uint8_t>(type), 3), 3);
  EXPECT_EQ(NoteVoices(static_cast<std::uint8_t>(UnitTypeByName("Reverb")), 0), 0);
  EXPECT_EQ(NoteVoices(static_cast<std::uint8_t>(UnitTypeByName("DrumSynth")), 0), 0) << "triggers, not notes";
  std::array<std::uint8_t, kMostCells> row{};
  NoteRow(static_cast<std::uint8_t>(type), 3, 1, 0x45, row.data());
  for (int c = 0; c < info.parameter_columns; ++c) EXPECT_EQ(row[static_cast<std::size_t>(c)], kNoChange) << c;
  const auto voice = [&](int v) { return row[static_cast<std::size_t>(info.parameter_columns + v)]; };
  EXPECT_EQ(voice(0), 0);
  EXPECT_EQ(voice(1), 0x45);
  EXPECT_EQ(voice(2), 0);
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }

  // Writes under a temporary name and renames it over the target, as
  // editors save.
  void Save(const std::string& name, const std::string& text) {
    Write(name + ".new", text);
    ASSERT_EQ(std::rename((dir + "/" + name + ".new").c_str(), (dir + "/" + name).c_str()), 0);
  }

  // The WAV data the renderer writes for a song source.
  std::string Rendered(const std::string& source) {
    EXPECT_EQ(test::RunCommand("cd '" + dir + "' && '" QELSONG_PATH "' compile '" + source + "' -o render.qek && '" +
                               QELWAV_PATH "' -q render.qek -o render.wav"),
              0);
    const std::string wav = Slurp(dir + "/render.wav");
    return wav.size() > kWavHeaderBytes ? wav.substr(kWavHeaderBytes) : std::string();
  }

  ProgramRun Play(const std::string& args, const std::string& driver = "disk") {
    return test::RunProgram("/usr/bin/env", dir,
                            "SDL_AUDIODRIVER=" + driver +
                                " SDL_DISKAUDIOFILE=played.raw timeout 60 '" QELWAV_PATH "' --play " + args +
                                " </dev/null");
  }

  // Starts qelwav with `args` in the background, its output in out.txt and
  // err.txt.
  pid_t Spawn(const std::string& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string command = "cd '" + dir +
                                  "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw exec '" QELWAV_PATH "' " +
                                  args + " </dev/null >out.txt 2>err.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  std::string dir;
};

TEST_F(PlayerTest, TheDeviceReceivesExactlyTheRenderedSamples) {
  struct Case {
    int rows;
    const char* start;
    std::size_t start_row;
    std::size_t end_row;  // 0: the song's end
  };
  // From the first row; and from the last bar, whose master track fades the
  // volume: the rows before it render unheard and still set it.
  // And a part that --end stops short of the song's end.
  const Case kCases[] = {{32, "", 0, 0},
                         {416, "--start 25:0", 400, 0},
                         {416, "--start 408", 408, 0},
                         {32, "--start 0:4 --end 1:2", 4, 18},
                         {32, "--start 0.5s", 4, 0}};  // 22,050 frames: in row 4 of 5,250 frames
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start);
    Write("song.toml", ExampleText(c.rows));
    const std::string rendered = Rendered("song.toml");
    ASSERT_GT(rendered.size(), c.start_row * kRowFrames * kFrameBytes);
    const std::string heard = c.end_row == 0 ? rendered.substr(c.start_row * kRowFrames * kFrameBytes)
                                             : rendered.substr(c.start_row * kRowFrames * kFrameBytes,
                                                               (c.end_row - c.start_row) * kRowFrames * kFrameBytes);
    test::RunCommand("rm -f '" + dir + "/played.raw'");
    const ProgramRun r = Play(std::string("song.toml ") + c.start);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(FindPlayed(Slurp(dir + "/played.raw"), heard), std::string::npos);
  }
}

// --solo and --mute play the part a file render of the same options writes.
TEST_F(PlayerTest, SoloAndMuteAreHeardAsTheyRender) {
  Write("song.toml", ExampleText(32));
  for (const std::string units : {"--solo bass", "--mute drums --mute 5"}) {
    SCOPED_TRACE(units);
    ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q song.toml " + units + " -o part.wav"), 0);
    const std::string wav = Slurp(dir + "/part.wav");
    ASSERT_GT(wav.size(), kWavHeaderBytes);
    const std::string heard = wav.substr(kWavHeaderBytes);
    EXPECT_NE(heard, Rendered("song.toml"));
    test::RunCommand("rm -f '" + dir + "/played.raw'");
    const ProgramRun r = Play("song.toml " + units);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(FindPlayed(Slurp(dir + "/played.raw"), heard), std::string::npos);
  }
  const ProgramRun r = Play("song.toml --solo nobody");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("qelwav: --solo: ", 0), 0u) << r.err;
}

TEST_F(PlayerTest, NoAudioDeviceIsAnErrorNotAHang) {
  Write("song.toml", ExampleText(32));
  const ProgramRun r = Play("song.toml", "no-such-driver");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qelwav: audio output: "), std::string::npos) << r.err;
}

// Confined to one core, the programs ask for no more threads than that by
// default, take a larger -j without a word, and say nothing under -q: not
// the thread pool, not the audio driver.
TEST_F(PlayerTest, OnOneCoreNothingReachesStderrUnderQuiet) {
  if (test::RunCommand("command -v taskset >/dev/null") != 0) GTEST_SKIP() << "taskset is not installed";
  // A module: the cut song's source would warn of the placements past its end.
  Write("song.toml", ExampleText(32));
  ASSERT_EQ(test::RunProgram(QELSONG_PATH, dir, "compile song.toml -o song.qek").status, 0);
  for (const std::string args : {"-q song.qek -o out.wav", "-q -j 8 song.qek -o out.wav", "--play -q song.qek",
                                 "--play -q -j 8 song.qek --end 0:8"}) {
    SCOPED_TRACE(args);
    const ProgramRun r =
        test::RunProgram("/usr/bin/env", dir,
                         "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw timeout 60 taskset -c 0 '" +
                             std::string(QELWAV_PATH) + "' " + args + " </dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(Slurp(dir + "/out.wav").substr(kWavHeaderBytes), Rendered("song.toml"));
}

TEST_F(PlayerTest, BadSongsAndPositionsAreRefusedBeforePlaying) {
  Write("song.toml", ExampleText(32));
  Write("bad.toml", ExampleText(32, "\ntempo = 126\n", "\ntempo = \"fast\"\n"));
  struct Case {
    const char* args;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {"bad.toml", 2, "qelwav: bad.toml:19:9: "},
      {"missing.toml", 1, "qelwav: missing.toml: "},
      {"song.toml --start 2:0", 2, "qelwav: --start: 2:0 lies past the song's last row, 1:15\n"},
      {"song.toml --start 1:16", 2, "qelwav: --start: \"1:16\": a bar has rows 0 to 15\n"},
      {"song.toml --start -1", 2, "is not a position"},
      {"song.toml --start 1:x", 2, "is not a position"},
      {"song.toml --start 1:0 --end 0:8", 2, "qelwav: --end: 0:8 does not come after --start 1:0\n"},
      {"--watch", 2, "qelwav: --watch needs a song file\n"},
      {"--watch - <song.toml", 2, "qelwav: --watch needs a song file, not standard input\n"},
      {"song.toml -o out.wav", 2, "excludes"},
      {"song.toml --audition nobody", 2, "qelwav: --audition: no unit is named \"nobody\""},
      {"song.toml --audition drums", 2, "qelwav: --audition: unit drums (DrumSynth) plays no notes"},
      {"song.toml --switch-at bars", 2, "--switch-at"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Play(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(test::PathExists(dir + "/played.raw"));
  }
}

// Waits until `done` holds or `limit` passes.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits for `pid` to end by itself (killing it after 20 s); its exit status,
// or -1.
int ExitStatus(pid_t pid) {
  int status = -1;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bar a "reloaded, playing from BAR:00" message names; -1 without one.
int ReloadedBar(const std::string& text) {
  const std::string reloaded = "song.toml: reloaded, playing from ";
  const std::size_t said = text.find(reloaded);
  if (said == std::string::npos || text.find(":00\n", said + reloaded.size()) == std::string::npos) return -1;
  return std::stoi(text.substr(said + reloaded.size()));
}

// Saves in bar 1, 11 and 22 of the example, whose pad holds through every
// bar: each time the old version plays on up to the next bar line and fades
// into the new one there, without a gap.
TEST_F(PlayerTest, ReloadsSwitchWithoutAGapAtTheNextBarLine) {
  constexpr std::size_t kBarBytes = kRowsPerBar * kRowFrames * kFrameBytes;
  Write("song.toml", ExampleText(416));
  const std::string first = Rendered("song.toml");
  const std::string louder = ExampleText(416, "\nvolume = 254\n", "\nvolume = 180\n");
  Write("louder.toml", louder);
  const std::string second = Rendered("louder.toml");
  for (const int bar : {1, 11, 22}) {
    SCOPED_TRACE(bar);
    Write("song.toml", ExampleText(416));
    test::RunCommand("rm -f '" + dir + "/played.raw' '" + dir + "/err.txt'");
    const pid_t pid =
        Spawn("--play --watch song.toml --start " + std::to_string(bar) + ":0 --end " + std::to_string(bar + 3) + ":0");
    ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > 0; }));
    Save("song.toml", louder);
    EXPECT_EQ(ExitStatus(pid), 0) << Slurp(dir + "/err.txt");
    const int switched = ReloadedBar(Slurp(dir + "/err.txt"));
    ASSERT_GT(switched, bar) << Slurp(dir + "/err.txt");
    ASSERT_LT(switched, bar + 3);
    ExpectSwitch(Slurp(dir + "/played.raw"), first, second, bar * kBarBytes, switched * kBarBytes,
                 (bar + 3) * kBarBytes);
  }
}

// --audition plays the unit's note again and again through its effects and
// nothing else; with --watch a saved change to its settings is heard within
// half a second, while the old sound fades out under it.
TEST_F(PlayerTest, AuditionPlaysTheUnitAndHearsASavedSettingAtOnce) {
  constexpr std::size_t kSecondBytes = 44100 * kFrameBytes;
  const std::string darker = ExampleText(32, "\ncutoff = 9 ", "\ncutoff = 2 ");
  // The new settings' own sound, from the start of a run of their own.
  Write("darker.toml", darker);
  test::RunCommand("cd '" + dir +
                   "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=alone.raw timeout 2 '" QELWAV_PATH
                   "' --play -q --audition bass darker.toml </dev/null");
  const std::string alone = Slurp(dir + "/alone.raw");
  const std::size_t onset = alone.find_first_not_of('\0');
  ASSERT_LT(onset, kSecondBytes) << "the audition played nothing";
  // Past the old sound's fade.
  const std::size_t skip = kSecondBytes * 6 / 10 / kFrameBytes * kFrameBytes;
  ASSERT_GE(alone.size(), onset + skip + kSecondBytes / 4);
  const std::string settled = alone.substr(onset + skip, kSecondBytes / 4);

  Write("song.toml", ExampleText(32));
  const pid_t pid = Spawn("--play --watch --audition bass song.toml");
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > kSecondBytes / 2; }));
  const std::size_t saved_at = Slurp(dir + "/played.raw").size();
  Save("song.toml", darker);
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > saved_at + 2 * kSecondBytes; }));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(Slurp(dir + "/err.txt").find("song.toml: reloaded"), std::string::npos) << Slurp(dir + "/err.txt");
  const std::string played = Slurp(dir + "/played.raw");
  const std::size_t at = played.find(settled, saved_at);
  ASSERT_NE(at, std::string::npos) << "the new settings were not heard";
  // The repeated note makes the sound repeat a beat later too, so this is the
  // new settings' first sound at the latest.
  EXPECT_LE(at - saved_at, kSecondBytes / 2 + skip) << "from the save to the new sound";
  EXPECT_NE(played.substr(saved_at - kSecondBytes / 4, kSecondBytes / 4).find_first_not_of('\0'), std::string::npos);
}

// A save that compiles to the same module (a comment added) changes nothing:
// no reload, no fade, the song's own samples throughout.
TEST_F(PlayerTest, ASaveOfTheSameModuleChangesNothing) {
  Write("song.toml", ExampleText(32));
  const std::string rendered = Rendered("song.toml");
  const pid_t pid = Spawn("--play --watch song.toml");
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > 0; }));
  Save("song.toml", ExampleText(32) + "# a comment\n");
  EXPECT_EQ(ExitStatus(pid), 0) << Slurp(dir + "/err.txt");
  EXPECT_EQ(Slurp(dir + "/err.txt").find("reloaded"), std::string::npos) << Slurp(dir + "/err.txt");
  EXPECT_NE(FindPlayed(Slurp(dir + "/played.raw"), rendered), std::string::npos);
}

TEST_F(PlayerTest, WatchReportsAMistakeAndSwitchesToTheFixedSongAtABarLine) {
  constexpr int kRows = 64;
  Write("song.toml", ExampleText(kRows));
  const std::string first = Rendered("song.toml");
  const std::string louder = ExampleText(kRows, "\nvolume = 254\n", "\nvolume = 180\n");
  Write("louder.toml", louder);
  const std::string second = Rendered("louder.toml");

  const pid_t pid = Spawn("--play --watch song.toml");
  auto err = [&] { return Slurp(dir + "/err.txt"); };
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > 0; }));
  Save("song.toml", ExampleText(kRows, "\ntempo = 126\n", "\ntempo = \"fast\"\n"));
  EXPECT_TRUE(WaitFor([&] { return err().find("still playing") != std::string::npos; })) << err();
  EXPECT_NE(err().find("qelwav: song.toml:19:9: "), std::string::npos) << err();
  Save("song.toml", louder);
  EXPECT_TRUE(WaitFor([&] { return err().find("reloaded") != std::string::npos; })) << err();
  EXPECT_EQ(ExitStatus(pid), 0) << err();
  const int bar = ReloadedBar(err());
  ASSERT_GT(bar, 0) << err();
  ExpectSwitch(Slurp(dir + "/played.raw"), first, second, 0, bar * kRowsPerBar * kRowFrames * kFrameBytes,
               std::min(first.size(), second.size()));
  // The song cut to 64 rows leaves placements past its end, and the version
  // reloaded says so again.
  EXPECT_NE(err().find(": warning: length = 64 ends the song before "), std::string::npos) << err();
}

}  // namespace
}  // namespace qel
