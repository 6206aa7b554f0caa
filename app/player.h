// Real-time playback: a worker renders the song ahead of the playhead into a
// lock-free ring, the audio callback plays from it, and the program's thread
// draws the status line, reads the keys and, with --watch, reloads the song
// when its file is saved.
#pragma once

#include <string>

#include "app/song_source.h"

namespace qel {

struct PlayOptions {
  std::string path;   // "" plays the built-in song; a ".toml" path is compiled
  std::string start;  // "" plays from row 0; else a row, BAR:ROW or seconds (12.5s)
  std::string end;    // "" plays to the song's end; else where playing stops (or loops), as `start`
  bool watch = false;
  bool loop = false;
  bool quiet = false;
  std::string switch_at = "bar";  // a new version takes over at a "bar" line, "beat" or "row"
  int threads = 1;                // the worker renders each row on this many threads
  UnitChoice units;               // --solo and --mute
  // --audition UNIT: only that unit and its effects, playing a note (or the
  // notes typed) again and again; no song.
  std::string audition;
};

// Plays until the song has been heard to its end (never, with `loop`) or q
// is pressed. Returns the exit status: 0, 1 when there is no audio device or
// a file cannot be read, 2 for a bad song or start position.
int RunPlayer(const PlayOptions& options);

}  // namespace qel
