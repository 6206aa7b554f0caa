// Raw terminal input with termios, restored by the destructor, atexit and the
// signal handlers.
#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qel {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The settings to restore, where a signal handler can reach them. Written only
// while no handler is installed.
struct SavedTerminal {
  int fd = -1;
  termios cooked{};
  termios raw{};
  struct sigaction previous[4]{};
  struct sigaction previous_stop {};
  volatile sig_atomic_t active = 0;
  // The terminal holds the raw settings. Only ever set while the process is
  // in the terminal's foreground, so restoring never meets SIGTTOU.
  volatile sig_atomic_t raw_applied = 0;
};
SavedTerminal saved;

void Restore() {
  if (saved.active && saved.raw_applied) tcsetattr(saved.fd, TCSANOW, &saved.cooked);
  saved.raw_applied = 0;
}

// A process in the background that changes or reads its terminal is stopped
// (SIGTTOU, SIGTTIN): it waits until it is in the foreground again.
bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

bool ApplyRaw() {
  if (tcsetattr(saved.fd, TCSANOW, &saved.raw) != 0) return false;
  saved.raw_applied = 1;
  return true;
}

void OnEndingSignal(int signal_number) {
  Restore();
  saved.active = 0;
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  raise(signal_number);
}

// The terminal goes back to the shell while the process is stopped; ReadKey
// makes it raw again once the process is back in the foreground.
void OnStop(int) {
  Restore();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &plain, &mine);
  // Unblocked only here, so the stop happens now; the process resumes in this
  // handler when it is continued.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
}

void RestoreAtExit() { Restore(); }

}  // namespace

RawTerminal::~RawTerminal() { Leave(); }

bool RawTerminal::Enter(int fd) {
  if (fd_ >= 0 || saved.active || !isatty(fd)) return false;
  termios cooked{};
  if (tcgetattr(fd, &cooked) != 0) return false;
  termios raw = cooked;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  saved.fd = fd;
  saved.cooked = cooked;
  saved.raw = raw;

  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(RestoreAtExit) == 0;
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_handler = OnEndingSignal;
  for (int i = 0; i < 4; ++i) sigaction(kEndingSignals[i], &handler, &saved.previous[i]);
  handler.sa_handler = OnStop;
  sigaction(SIGTSTP, &handler, &saved.previous_stop);

  saved.active = 1;
  if (InForeground(fd) && !ApplyRaw()) {
    saved.active = 0;
    for (int i = 0; i < 4; ++i) sigaction(kEndingSignals[i], &saved.previous[i], nullptr);
    sigaction(SIGTSTP, &saved.previous_stop, nullptr);
    return false;
  }
  fd_ = fd;
  return true;
}

void RawTerminal::Leave() {
  if (fd_ < 0) return;
  Restore();
  saved.active = 0;
  for (int i = 0; i < 4; ++i) sigaction(kEndingSignals[i], &saved.previous[i], nullptr);
  sigaction(SIGTSTP, &saved.previous_stop, nullptr);
  fd_ = -1;
}

Key RawTerminal::ReadKey(int timeout_ms) {
  if (fd_ < 0) return Key{};
  if (pending_bytes_ > 0) return TakeKey();
  if (!InForeground(fd_)) {
    poll(nullptr, 0, timeout_ms);
    return Key{};
  }
  if (!saved.raw_applied) ApplyRaw();
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return Key{};
  const ssize_t n = read(fd_, pending_, sizeof pending_);
  if (n <= 0) return Key{};
  pending_bytes_ = static_cast<int>(n);
  return TakeKey();
}

Key RawTerminal::TakeKey() {
  const unsigned char* b = pending_;
  int used = 1;
  Key key{KeyName::kOther, 0};
  if (b[0] >= ' ' && b[0] <= '~') {
    key = Key{KeyName::kCharacter, static_cast<char>(b[0])};
  } else if (b[0] == '\t') {
    key = Key{KeyName::kTab, 0};
  } else if (b[0] == 0x1B && pending_bytes_ >= 3 && (b[1] == '[' || b[1] == 'O')) {
    // Arrows arrive as ESC [ A..D, or ESC O A..D in the terminal's
    // application cursor mode; Shift-Tab as ESC [ Z. Longer sequences (a
    // function key, a modified arrow) end in their first letter or '~'.
    used = 3;
    switch (b[2]) {
      case 'A':
        key.name = KeyName::kUp;
        break;
      case 'B':
        key.name = KeyName::kDown;
        break;
      case 'C':
        key.name = KeyName::kRight;
        break;
      case 'D':
        key.name = KeyName::kLeft;
        break;
      case 'Z':
        key.name = KeyName::kBackTab;
        break;
      default:
        used = 2;
        while (used < pending_bytes_ && !((b[used] >= '@' && b[used] <= 'Z') || b[used] == '~')) ++used;
        used = std::min(used + 1, pending_bytes_);
        break;
    }
  } else if (b[0] == 0x1B && (pending_bytes_ == 1 || b[1] == 0x1B)) {
    key.name = KeyName::kEscape;
  }
  pending_bytes_ -= used;
  std::memmove(pending_, pending_ + used, static_cast<std::size_t>(pending_bytes_));
  return key;
}

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace qel
