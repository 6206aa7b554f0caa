// The song to render or play: the built-in song, a module file or a song
// source compiled in memory, or either one's bytes from memory; checked whole
// before anything is built. qelwav, the player and the library load through
// here, so all three say the same about a bad song.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/song_info.h"
#include "engine/song_module.h"
#include "platform/sound_file.h"
#include "song/song_compiler.h"

namespace qel {

// Module bytes and the checked view into them; the view stays valid as long
// as the song lives (it is never copied or moved).
struct LoadedSong {
  std::string name;  // for messages: the path, "standard input" or "built-in song"
  std::vector<std::uint8_t> bytes;
  SongModule module;
  UnitNames unit_names;                      // a song source's; none for a module
  SoundTags tags;                            // a song source's [song] title, artist and comment
  std::vector<SongWarning> source_warnings;  // a song source's, located in it
  std::vector<std::string> notes;            // what compiling it did that it does not say
};

struct LoadError {
  bool unreadable = false;  // the file could not be read (rather than being wrong)
  bool too_large = false;   // with `unreadable`: refused for its size
  // "path: reason", or "file:line:column: message" for a mistake in a source.
  std::string message;
};

// True for a path compiled as a song source (ending in ".toml").
bool IsSongSource(const std::string& path);

// The units to hear: --solo and --mute words (an index, or a song source's
// unit name), applied to the song each time it is loaded.
struct UnitChoice {
  std::vector<std::string> solo;
  std::vector<std::string> mute;
};

// Loads `path` ("" for the built-in song, "-" for standard input): a song
// source is compiled, a module file read; either is checked whole, then the
// routes of the units `choice` silences carry nothing. With `regular_only`
// (a reload of a watched song) anything but a regular file at `path` is
// refused without waiting on it. Null, with `error` set, when that fails.
std::unique_ptr<LoadedSong> LoadSong(const std::string& path, LoadError* error, const UnitChoice& choice = {},
                                     bool regular_only = false);

// Silences the routes of the units `choice` names (words as --solo and
// --mute read them); false, with `error` naming the word, when one names no
// unit.
bool ApplyUnitChoice(LoadedSong& song, const UnitChoice& choice, LoadError* error);

// A module's bytes, named `name` in messages.
std::unique_ptr<LoadedSong> LoadModuleBytes(std::vector<std::uint8_t> bytes, const std::string& name, LoadError* error);

// A song source's text, compiled as the file `path` would be.
std::unique_ptr<LoadedSong> LoadSongText(std::string_view text, const std::string& path, LoadError* error);

// The word --solo and --mute name `unit` by: its name in a song source, else
// its index.
std::string UnitWord(const LoadedSong& song, int unit);
// True when `word` names `unit` of `song`, as --solo and --mute read it.
bool NamesUnit(const LoadedSong& song, const std::string& word, int unit);

// `song` again with the units `choice` silences, from its own bytes: what
// loading it with that choice makes, without reading the file again.
std::unique_ptr<const LoadedSong> WithUnits(const LoadedSong& song, const UnitChoice& choice, LoadError* error);

}  // namespace qel
