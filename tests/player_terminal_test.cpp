// qelwav --play on a terminal, driven through tmux: the status line, pause,
// seeking, quitting, and the terminal's settings put back however the
// program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/test_support.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;
using test::Slurp;

const std::string kExample = QEL_SOURCE_DIR "/examples/night_drive.toml";

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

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
  void Start() {
    // The shell catches SIGINT (its child gets the default back), so a Ctrl-C
    // ends only the player.
    const std::string script = "trap : INT; cd '" + dir + "'; stty -g >before.txt; SDL_AUDIODRIVER=disk " +
                               "SDL_DISKAUDIOFILE=played.raw '" QELWAV_PATH "' --play song.toml 2>err.txt; " +
                               "echo $? >status.txt; stty -g >after.txt; sleep 600";
    std::ofstream(dir + "/run.sh") << script << "\n";
    ASSERT_EQ(test::RunCommand(tmux + "new-session -d -x 100 -y 10 'sh " + dir + "/run.sh'"), 0);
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

  // The status line on the screen, once it matches `pattern`.
  std::smatch WaitForStatus(const std::string& pattern) {
    const std::regex status(pattern);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    std::smatch match;
    while (Clock::now() < end) {
      screen = Screen();
      if (std::regex_search(screen, match, status)) return match;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no status line matching " << pattern << " on the screen:\n" << screen;
    return match;
  }

  std::string WaitForFile(const std::string& name) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      const std::string text = Trim(Slurp(dir + "/" + name));
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  std::string dir;
  std::string tmux;
  std::string screen;
};

// " play  2:05/26:00 0:04.8/0:49.5 [###...] -8.0 dB units 1 2 4"
constexpr const char* kPlaying = R"( play  (\d+):(\d\d)/26:00 (\d:\d\d\.\d)/0:49\.5 \[[#-]{16}\] +(-?[0-9.]+|-inf) dB)";
constexpr const char* kPaused = R"( pause (\d+):(\d\d)/26:00 (\d:\d\d\.\d)/0:49\.5 \[)";

TEST_F(PlayerTerminalTest, StatusLinePauseSeekAndQuit) {
  Start();
  WaitForStatus(kPlaying);
  EXPECT_NE(screen.find("Playing song.toml: 416 rows (26:00), 49.5 s  (space pause, left/right a bar, q quit)"),
            std::string::npos)
      << screen;
  // Raw while it plays: no line buffering, no echo.
  const std::string tty = PaneValue("#{pane_tty}");
  test::RunCommand("stty -a -F " + tty + " >'" + dir + "/raw.txt'");
  EXPECT_NE(Slurp(dir + "/raw.txt").find("-icanon"), std::string::npos);
  EXPECT_NE(Slurp(dir + "/raw.txt").find("-echo "), std::string::npos);

  Keys("Space");
  const std::string paused_at = WaitForStatus(kPaused)[3];
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(WaitForStatus(kPaused)[3], paused_at) << "the time moved while paused";

  // A bar forward while paused shows the new bar at once, and playing goes on
  // from there.
  Keys("Right");
  const std::smatch moved = WaitForStatus(std::string(kPaused));
  const int bar = std::stoi(moved[1]);
  Keys("Space");
  const std::smatch playing = WaitForStatus(kPlaying);
  EXPECT_GE(std::stoi(playing[1]), bar);
  EXPECT_LE(std::stoi(playing[1]), bar + 1);

  Keys("q");
  EXPECT_EQ(WaitForFile("status.txt"), "0");
  EXPECT_EQ(WaitForFile("after.txt"), WaitForFile("before.txt"));
  EXPECT_EQ(Trim(Slurp(dir + "/err.txt")).find("qelwav"), std::string::npos) << Slurp(dir + "/err.txt");
}

TEST_F(PlayerTerminalTest, TheTerminalIsRestoredWhenASignalEndsIt) {
  struct Case {
    const char* how;
    const char* status;  // as the shell reports it: 128 + the signal
  };
  const Case kCases[] = {{"C-c", "130"}, {"SIGTERM", "143"}, {"SIGHUP", "129"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.how);
    test::RunCommand("rm -f '" + dir + "'/status.txt '" + dir + "'/after.txt");
    Start();
    WaitForStatus(kPlaying);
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

}  // namespace
}  // namespace qel
