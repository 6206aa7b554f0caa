// The keyboard of the terminal a program runs in: raw input (each key as it
// is pressed, no echo) that is put back on every way out, signals included.
#pragma once

namespace qel {

// A key as the terminal sends it: the arrows, Tab, Shift-Tab and a lone Esc
// by name, every other printable key as its character.
enum class KeyName { kNone, kCharacter, kLeft, kRight, kUp, kDown, kTab, kBackTab, kEscape, kOther };

struct Key {
  KeyName name = KeyName::kNone;
  char character = 0;  // for kCharacter: ' ' .. '~'
  bool operator==(const Key&) const = default;
};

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

  // The next key: one already read with an earlier one (keys typed or sent
  // together arrive in one read), else waits up to `timeout_ms` for one.
  // In the background it only waits.
  Key ReadKey(int timeout_ms);

 private:
  // Takes the next key off the front of pending_.
  Key TakeKey();

  int fd_ = -1;
  unsigned char pending_[64] = {};
  int pending_bytes_ = 0;
};

// The width of the terminal on `fd` in columns; 80 when it is unknown.
int TerminalColumns(int fd);

}  // namespace qel
