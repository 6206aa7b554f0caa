// The song a player plays: the built-in song, a module file, or a song source
// compiled in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/song_module.h"

namespace qel {

// Module bytes and the checked view into them; the view stays valid as long
// as the song lives (it is never copied or moved).
struct LoadedSong {
  std::vector<std::uint8_t> bytes;
  SongModule module;
};

struct LoadError {
  bool unreadable = false;  // the file could not be read (rather than being wrong)
  // "path: reason", or "file:line:column: message" for a mistake in a source.
  std::string message;
};

// True for a path the player compiles as a song source (ending in ".toml").
bool IsSongSource(const std::string& path);

// Loads `path` ("" for the built-in song): a song source is compiled, a
// module file read; either is checked whole. Null, with `error` set, when
// that fails.
std::unique_ptr<const LoadedSong> LoadSong(const std::string& path, LoadError* error);

}  // namespace qel
