// qelwav --play as a user runs it, through SDL's disk audio driver, which
// plays in real time into a file: what the device received is compared with
// the WAV render of the same song.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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

TEST_F(PlayerTest, WatchReportsAMistakeAndPlaysTheFixedSongFromTheBarItWasAt) {
  constexpr int kRows = 64;
  Write("song.toml", ExampleText(kRows));
  const std::string first = Rendered("song.toml");
  const std::string louder = ExampleText(kRows, "\nvolume = 254\n", "\nvolume = 180\n");
  Write("louder.toml", louder);
  const std::string second = Rendered("louder.toml");

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string command = "cd '" + dir +
                                "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw exec '" QELWAV_PATH
                                "' --play --watch song.toml </dev/null >out.txt 2>err.txt";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto err = [&] { return Slurp(dir + "/err.txt"); };
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir + "/played.raw").size() > 0; }));
  Save("song.toml", ExampleText(kRows, "\ntempo = 126\n", "\ntempo = \"fast\"\n"));
  EXPECT_TRUE(WaitFor([&] { return err().find("still playing") != std::string::npos; })) << err();
  EXPECT_NE(err().find("qelwav: song.toml:19:9: "), std::string::npos) << err();
  Save("song.toml", louder);
  EXPECT_TRUE(WaitFor([&] { return err().find("reloaded") != std::string::npos; })) << err();
  int status = -1;
  EXPECT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();

  const std::string text = err();
  const std::string reloaded = "song.toml: reloaded, playing from ";
  const std::size_t said = text.find(reloaded);
  ASSERT_NE(said, std::string::npos) << text;
  const std::size_t bar = std::stoul(text.substr(said + reloaded.size()));
  EXPECT_EQ(text.substr(text.find(':', said + reloaded.size()), 4), ":00\n");
  const std::size_t from = bar * kRowsPerBar * kRowFrames * kFrameBytes;
  ASSERT_LT(from, second.size());
  // The first version from its start up to some point, then the new one from
  // the bar's first row to the end.
  const std::string played = Slurp(dir + "/played.raw");
  const std::string ending = second.substr(from);
  const std::size_t at = played.rfind(ending);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(AllZero(played, at + ending.size(), played.size()));
  bool opens_with_first = false;
  for (std::size_t lead = 0; lead <= 2 * kDeviceBufferBytes && lead + kDeviceBufferBytes <= at;
       lead += kDeviceBufferBytes) {
    const std::size_t opening = std::min(at - lead, 8 * kDeviceBufferBytes);
    opens_with_first =
        opens_with_first || (AllZero(played, 0, lead) && played.compare(lead, opening, first, 0, opening) == 0);
  }
  EXPECT_TRUE(opens_with_first);
}

}  // namespace
}  // namespace qel
