// The keyboard of the terminal a program runs in: raw input (each key as it
// is pressed, no echo) that is put back on every way out, signals included.
#pragma once

namespace qel {

enum class Key { kNone, kSpace, kLeft, kRight, kQuit, kOther };

// One at a time: the signal handlers restore the one terminal that is raw.
class RawTerminal {
 public:
  RawTerminal() = default;
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Turns off line buffering and echo on `fd` (signal keys such as Ctrl-C
  // keep working) and installs handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT
  // and SIGTSTP that restore the terminal first: the first four then end the
  // process by the same signal, a stop leaves the terminal as it was. While
  // the process runs in the background the terminal is left alone; ReadKey
  // makes it raw once the process is in the foreground. False when `fd` is
  // not a terminal.
  bool Enter(int fd);
  // Restores the saved settings and the previous signal handlers.
  void Leave();

  // Waits up to `timeout_ms` for a key: space, the left and right arrows,
  // q or Q; anything else is kOther. In the background it only waits.
  Key ReadKey(int timeout_ms);

 private:
  int fd_ = -1;
};

// The width of the terminal on `fd` in columns; 80 when it is unknown.
int TerminalColumns(int fd);

}  // namespace qel
