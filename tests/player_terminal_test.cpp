// qelwav --play on a terminal, driven through tmux: the status line, pause,
// seeking, quitting, and the terminal's settings put back however the
// program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "song/song_columns.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;
using test::Slurp;

const std::string kExample = QEL_SOURCE_DIR "/examples/night_drive.toml";

std::size_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// What the test reads from a status line such as
// " play  2:05/26:00 0:04.8/0:49.5 [######----------] -21.0 dB units 1 2 4".
struct Status {
  int bar = -1;
  int row = -1;
  int minutes = -1;
  int seconds = -1;
  int tenths = -1;
  bool operator==(const Status&) const = default;
};

class PlayerTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RunCommand("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    dir = test::TempDir();
    // A server of its own, so nothing else running tmux is touched.
    tmux = "tmux -L qel_play_" + std::to_string(getpid()) + " ";
    test::RunCommand("cp '" + kExample + "' '" + dir + "/song.toml'");
  }
  void TearDown() override {
    if (dir.empty()) return;
    test::RunCommand(tmux + "kill-server 2>/dev/null");
    test::RunCommand("rm -rf '" + dir + "'");
  }

  // Starts the player in a new 100×10 terminal; the shell around it records
  // the terminal settings before and after, and the player's exit status.
  void Start(const std::string& args = "") {
    // The shell catches SIGINT (its child gets the default back), so a Ctrl-C
    // ends only the player.
    const std::string script = "trap : INT; cd '" + dir + "'; stty -g >before.txt; SDL_AUDIODRIVER=disk " +
                               "SDL_DISKAUDIOFILE=played.raw '" QELWAV_PATH "' --play song.toml " + args +
                               " 2>err.txt; " + "echo $? >status.txt; stty -g >after.txt; sleep 600";
    std::ofstream(dir + "/run.sh") << script << "\n";
    if (test::RunCommand(tmux + "new-session -d -x 100 -y 10 'sh " + dir + "/run.sh'") != 0) {
      lost = true;
      ADD_FAILURE() << "tmux cannot start a session: " << tmux;
    }
  }

  std::string Screen() {
    test::RunCommand(tmux + "capture-pane -p >'" + dir + "/screen.txt'");
    return Slurp(dir + "/screen.txt");
  }

  std::string PaneValue(const std::string& format) {
    test::RunCommand(tmux + "display-message -p '" + format + "' >'" + dir + "/value.txt'");
    return Trim(Slurp(dir + "/value.txt"));
  }

  void Keys(const std::string& keys) { test::RunCommand(tmux + "send-keys " + keys); }

  // The status line on the screen once it is in `state` ("play" or "pause").
  Status WaitForStatus(const std::string& state) {
    if (lost) return Status{};
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      screen = Screen();
      const std::size_t at = screen.rfind("\n " + (state + "     ").substr(0, 6));  // the latest, below any message
      Status s;
      char meter[17] = {};
      if (at != std::string::npos &&
          std::sscanf(screen.c_str() + at + 7, "%d:%d/%*d:%*d %d:%d.%d/%*d:%*d.%*d [%16[#-]]", &s.bar, &s.row,
                      &s.minutes, &s.seconds, &s.tenths, meter) == 6) {
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lost = true;
    ADD_FAILURE() << "no status line in state " << state << " on the screen:\n" << screen;
    return Status{};
  }

  // Whether the latest status line comes to hold `text` within 5 s.
  bool WaitForStatusText(const std::string& text, const std::string& state = "play") {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (!lost && Clock::now() < end) {
      WaitForStatus(state);
      const std::size_t at = screen.rfind("\n " + (state + "     ").substr(0, 6));
      if (at != std::string::npos && screen.find(text, at) < screen.find('\n', at + 1)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Plays the song paused, picks the bass (its note starts at full level at
  // once; the pad fades in, its first samples rounding to silence), types a
  // note and returns the milliseconds from the key to the device buffer
  // holding the note's first sample being written, counted from when tmux
  // has sent the key.
  double KeyToDevice() {
    constexpr std::size_t kBufferBytes = 1024 * 4;
    Start();
    WaitForStatus("play");
    if (lost) return 0.0;
    Keys("Space");
    // The status line names z's note as the song source does.
    const SongColumn column{"note", 0, true};
    const std::string c4 = "> bass keys " + FormatCell(0x41, column);
    Keys("Tab Tab Tab Tab");
    EXPECT_TRUE(WaitForStatusText(c4, "pause")) << screen;
    Keys("'>'");
    EXPECT_TRUE(WaitForStatusText("> bass keys " + FormatCell(0x51, column), "pause")) << screen;
    Keys("'<'");
    EXPECT_TRUE(WaitForStatusText(c4, "pause")) << screen;
    const std::string played = dir + "/played.raw";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string before = Slurp(played);
    EXPECT_TRUE(before.size() > 8 * kBufferBytes &&
                before.find_first_not_of('\0', before.size() - 8 * kBufferBytes) == std::string::npos)
        << "not silent while paused";
    struct Sample {
      Clock::time_point when;
      std::size_t size;
    };
    std::vector<Sample> sizes;
    sizes.reserve(4000);
    Keys("z");
    const Clock::time_point typed = Clock::now();
    while (Clock::now() < typed + std::chrono::milliseconds(600)) {
      sizes.push_back({Clock::now(), SizeOf(played)});
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Keys("Escape");
    EXPECT_TRUE(WaitForStatusText("> bass", "pause")) << screen;
    Keys("q");
    EXPECT_EQ(WaitForFile("status.txt"), "0");
    const std::string after = Slurp(played);
    const std::size_t onset = after.find_first_not_of('\0', before.size());
    if (onset == std::string::npos) {
      ADD_FAILURE() << "the note was not heard";
      return 1e9;
    }
    const std::size_t buffer_end = (onset / kBufferBytes + 1) * kBufferBytes;
    const auto written =
        std::find_if(sizes.begin(), sizes.end(), [&](const Sample& s) { return s.size >= buffer_end; });
    if (written == sizes.end()) return 1e9;
    // The driver writes through a buffered file: the file grows by two device
    // buffers at a time, so a buffer shows only with those written after it,
    // each one device buffer (23.2 ms) later.
    const double shown_late = static_cast<double>((written->size - buffer_end) / kBufferBytes) * 1024 * 1000 / 44100;
    return std::chrono::duration<double, std::milli>(written->when - typed).count() - shown_late;
  }

  std::string WaitForFile(const std::string& name) {
    if (lost) return "";
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      const std::string text = Trim(Slurp(dir + "/" + name));
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lost = true;
    ADD_FAILURE() << "no " << name << " from the player's shell";
    return "";
  }

  std::string dir;
  std::string tmux;
  std::string screen;
  // Set at the first wait that times out, or when tmux cannot start: the
  // player is not there to answer, so every later wait gives up at once and
  // the test fails once, quickly, instead of waiting out each step.
  bool lost = false;
};

TEST_F(PlayerTerminalTest, StatusLinePauseSeekAndQuit) {
  Start();
  WaitForStatus("play");
  if (lost) return;
  EXPECT_NE(screen.find("Playing song.toml: 416 rows (26:00), 49.5 s  (space pause, left/right a bar, q quit)"),
            std::string::npos)
      << screen;
  // Raw while it plays: no line buffering, no echo.
  const std::string tty = PaneValue("#{pane_tty}");
  test::RunCommand("stty -a -F " + tty + " >'" + dir + "/raw.txt'");
  EXPECT_NE(Slurp(dir + "/raw.txt").find("-icanon"), std::string::npos);
  EXPECT_NE(Slurp(dir + "/raw.txt").find("-echo "), std::string::npos);

  Keys("Space");
  const Status paused_at = WaitForStatus("pause");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(WaitForStatus("pause"), paused_at) << "the playhead moved while paused";

  // A bar forward while paused shows the new bar at once, and playing goes on
  // from there.
  Keys("Right");
  const Status moved = [&] {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (!lost && Clock::now() < end) {
      const Status s = WaitForStatus("pause");
      if (!(s == paused_at)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return paused_at;
  }();
  EXPECT_EQ(moved.bar, paused_at.bar + 1);
  EXPECT_EQ(moved.row, 0);
  // The bar's time: 16 rows of 5,250 frames a bar, in tenths of a second.
  EXPECT_EQ((moved.minutes * 60 + moved.seconds) * 10 + moved.tenths, moved.bar * 16 * 5250 * 10 / 44100);
  Keys("Space");
  const Status playing = WaitForStatus("play");
  EXPECT_GE(playing.bar, moved.bar);
  EXPECT_LE(playing.bar, moved.bar + 1);

  Keys("q");
  EXPECT_EQ(WaitForFile("status.txt"), "0");
  EXPECT_EQ(WaitForFile("after.txt"), WaitForFile("before.txt"));
  EXPECT_EQ(Trim(Slurp(dir + "/err.txt")).find("qelwav"), std::string::npos) << Slurp(dir + "/err.txt");
}

// What replaces the watched song may be no song file at all: each is
// reported and skipped while the status line and the keys go on answering,
// and the next real save is played.
TEST_F(PlayerTerminalTest, WatchSkipsWhatCannotBeReadAndStaysLive) {
  struct Case {
    const char* make;  // a shell command making "thing" in the song's folder
    const char* message;
  };
  const Case kCases[] = {{"mkfifo thing", "song.toml: cannot read: it is a FIFO, not a song file"},
                         {"ln -s /dev/zero thing", "song.toml: cannot read: it is a device, not a song file"},
                         {"ln -s nowhere thing", "song.toml: cannot open: No such file or directory"}};
  Start("--watch");
  WaitForStatus("play");
  if (lost) return;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(test::RunCommand("cd '" + dir + "' && " + c.make + " && mv thing song.toml"), 0);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (Slurp(dir + "/err.txt").find(c.message) == std::string::npos && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(Slurp(dir + "/err.txt").find(c.message), std::string::npos) << Slurp(dir + "/err.txt");
    // The playhead moves on, and a pause is shown at once.
    const Status before = WaitForStatus("play");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(WaitForStatus("play"), before);
    Keys("Space");
    WaitForStatus("pause");
    Keys("Space");
    WaitForStatus("play");
    if (lost) return;
  }
  std::string louder = Slurp(kExample);
  louder.replace(louder.find("\nvolume = 254\n"), 14, "\nvolume = 180\n");
  std::ofstream(dir + "/new.toml") << louder;
  ASSERT_EQ(test::RunCommand("mv '" + dir + "/new.toml' '" + dir + "/song.toml'"), 0);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (Slurp(dir + "/err.txt").find("reloaded") == std::string::npos && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(Slurp(dir + "/err.txt").find("song.toml: reloaded"), std::string::npos) << Slurp(dir + "/err.txt");
  Keys("q");
  EXPECT_EQ(WaitForFile("status.txt"), "0");
}

// u picks a unit (named on the status line), s and m solo and mute it: the
// sound from the next switch on is the file render's with --solo / --mute.
TEST_F(PlayerTerminalTest, SoloAndMuteKeysSoundAsTheOptionsDo) {
  constexpr std::size_t kBarBytes = 16 * 5250 * 4;
  // Past the start of a bar, where a switch fades from one version into the
  // other.
  constexpr std::size_t kPastFade = 2 * 1024 * 4;
  auto rendered = [&](const std::string& units) {
    EXPECT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q song.toml " + units + " -o part.wav"), 0);
    const std::string wav = Slurp(dir + "/part.wav");
    return wav.size() > 44 ? wav.substr(44) : std::string();
  };
  // Whether some bar of `part` after the first has been played, from past
  // its fade to its end.
  auto heard = [&](const std::string& part) {
    const std::string played = Slurp(dir + "/played.raw");
    for (std::size_t at = kBarBytes; at + kBarBytes <= part.size(); at += kBarBytes) {
      if (played.find(part.substr(at + kPastFade, kBarBytes - kPastFade)) != std::string::npos) return true;
    }
    return false;
  };
  auto wait_until_heard = [&](const std::string& part) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    while (!heard(part) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return heard(part);
  };
  const std::string solo = rendered("--solo bass");
  const std::string mute = rendered("--mute bass");
  Start();
  WaitForStatus("play");
  if (lost) return;
  Keys("u u u u");
  EXPECT_TRUE(WaitForStatusText("> bass")) << screen;
  Keys("s");
  EXPECT_TRUE(WaitForStatusText("> bass solo")) << screen;
  EXPECT_TRUE(wait_until_heard(solo));
  Keys("s m");
  EXPECT_TRUE(WaitForStatusText("> bass muted")) << screen;
  EXPECT_TRUE(wait_until_heard(mute));
  Keys("q");
  EXPECT_EQ(WaitForFile("status.txt"), "0");
}

// Tab picks a unit and turns the letter rows into a note keyboard for it:
// with the song paused, a key is heard from the device within 30 ms and the
// device buffer (1,024 frames, 23.2 ms) of being typed. A loaded machine can
// hold any one try up, so the best of three counts.
TEST_F(PlayerTerminalTest, KeysPlayNotesOnThePickedUnitAtOnce) {
  constexpr double kBoundMs = 30.0 + 23.2;
  const std::string server = tmux;
  std::string tries;
  double best = 1e9;
  for (int attempt = 0; attempt < 3 && best > kBoundMs; ++attempt) {
    // A server of its own for each try, as for the signals below.
    test::RunCommand(tmux + "kill-server 2>/dev/null");
    tmux = server.substr(0, server.size() - 1) + "_k" + std::to_string(attempt) + " ";
    test::RunCommand("rm -f '" + dir + "'/played.raw '" + dir + "'/status.txt");
    const double ms = KeyToDevice();
    if (lost || HasFatalFailure()) return;
    tries += " " + std::to_string(ms);
    best = std::min(best, ms);
  }
  RecordProperty("key_to_device_ms", tries);
  EXPECT_LE(best, kBoundMs) << "from the key to the device, each try:" << tries;
}

// The note keyboard's engine runs beside the song's and shares its random
// source and tables: with no note typed, the song still reaches the device
// byte for byte as it renders.
TEST_F(PlayerTerminalTest, TheNoteKeyboardLeavesTheSongsSamplesAlone) {
  // Bars 4 to 6: drums with noise, the bass, the pad.
  constexpr std::size_t kBarBytes = 16 * 5250 * 4;
  ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' -q song.toml -o song.wav"), 0);
  const std::string rendered = Slurp(dir + "/song.wav").substr(44 + 4 * kBarBytes, 3 * kBarBytes);
  ASSERT_EQ(rendered.size(), 3 * kBarBytes);
  Start("--start 4:0 --end 7:0");
  WaitForStatus("play");
  if (lost) return;
  // The pad: a wavetable synth; its engine builds the shared tables again.
  Keys("Tab Tab Tab Tab Tab");
  EXPECT_TRUE(WaitForStatusText("> pad keys")) << screen;
  EXPECT_EQ(WaitForFile("status.txt"), "0");
  const std::string played = Slurp(dir + "/played.raw");
  const std::size_t at = played.find(rendered.substr(0, 4096));
  ASSERT_NE(at, std::string::npos) << "the part's start was not played";
  EXPECT_EQ(played.compare(at, rendered.size(), rendered), 0) << "the song changed under the note keyboard";
}

TEST_F(PlayerTerminalTest, TheTerminalIsRestoredWhenASignalEndsIt) {
  struct Case {
    const char* how;
    const char* status;  // as the shell reports it: 128 + the signal
  };
  const Case kCases[] = {{"C-c", "130"}, {"SIGTERM", "143"}, {"SIGHUP", "129"}};
  const std::string server = tmux;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.how);
    test::RunCommand("rm -f '" + dir + "'/status.txt '" + dir + "'/after.txt");
    // A server of its own for each case: kill-server returns before the old
    // server has gone, and a new session on its socket can reach it dying.
    tmux = server.substr(0, server.size() - 1) + "_" + std::to_string(&c - kCases) + " ";
    Start();
    WaitForStatus("play");
    if (lost) return;
    if (std::string(c.how) == "C-c") {
      Keys("C-c");
    } else {
      // The player is the only child of the pane's shell.
      const std::string shell = PaneValue("#{pane_pid}");
      const std::string player = Trim(Slurp("/proc/" + shell + "/task/" + shell + "/children"));
      ASSERT_FALSE(player.empty());
      kill(std::stoi(player), std::string(c.how) == "SIGTERM" ? SIGTERM : SIGHUP);
    }
    EXPECT_EQ(WaitForFile("status.txt"), c.status);
    EXPECT_EQ(WaitForFile("after.txt"), WaitForFile("before.txt"));
    test::RunCommand(tmux + "kill-server 2>/dev/null");
  }
}

TEST_F(PlayerTerminalTest, LoopPlaysFromTheStartPositionAgainAndAgain) {
  std::string text = Slurp(kExample);
  text.replace(text.find("\nlength = 416\n"), 14, "\nlength = 16\n");
  std::ofstream(dir + "/song.toml") << text;
  ASSERT_EQ(test::RunCommand("cd '" + dir +
                             "' && '" QELSONG_PATH "' compile song.toml -o song.qek && '" QELWAV_PATH
                             "' -q song.qek -o song.wav"),
            0);
  // Rows 8 to 15, each time rendered again from row 0.
  const std::string range = Slurp(dir + "/song.wav").substr(44 + 8 * 5250 * 4);
  ASSERT_EQ(range.size(), 8u * 5250 * 4);

  Start("--loop --start 0:8");
  WaitForStatus("play");
  if (lost) return;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
  while (!lost && Slurp(dir + "/played.raw").size() < 3 * range.size() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Keys("q");
  EXPECT_EQ(WaitForFile("status.txt"), "0");
  const std::string played = Slurp(dir + "/played.raw");
  bool twice = false;
  for (std::size_t lead = 0; lead <= 2 * 4096 && lead + 2 * range.size() <= played.size(); lead += 4096) {
    twice =
        twice || (played.find_first_not_of('\0') >= lead && played.compare(lead, 2 * range.size(), range + range) == 0);
  }
  EXPECT_TRUE(twice) << "played " << played.size() << " bytes";
}

}  // namespace
}  // namespace qel
