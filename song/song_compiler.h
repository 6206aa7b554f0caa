// Compiles a song source (TOML) into module bytes.
//
// A song source holds:
//   [song]          tempo, lines_per_beat, length (rows; default: the longest unit),
//                   title, artist, comment (tags for the rendered file only)
//   [[unit]]        one table per unit, in unit order: name, type (class name
//                   or type byte), voices, active = [first, last], rows,
//                   samples = [{ wav = "file.wav" (or .flac, .aiff, ...), slot, rate } or
//                              { encoded = "file.wav", slot, decoded_size }]
//   [routing]       routes = [{ from = "unit", to = "unit", amount = 0..255 }],
//                   render_order = ["unit", ...], derived from the routes when
//                   omitted (DeriveRenderOrder in song/song_columns.h)
//   [pattern.NAME]  unit, length, grid = '''a header line of column names,
//                   then one line of cells per row'''
//   [arrangement]   play = [{ at = row, pattern = "NAME" or ["A", "B"],
//                   repeat = n, unit = "another unit", transpose = semitones }]
//                   A note column's cell may be a chord ("Am:3") that fills
//                   the voices from that column up (song/chord.h).
// docs/song_format.md describes it in full.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sound_file.h"

namespace qel {

// A mistake in a song source, located at a line and column (both from 1) of
// the file it is in: what() is "file:line:column: message".
class SongError : public std::runtime_error {
 public:
  SongError(std::string file, int line, int column, const std::string& message);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string message_;
};

// Compiles the song text `source` that was read from `path`; sample WAV paths
// are taken relative to the directory of `path`. Throws SongError.
std::vector<std::uint8_t> CompileSong(std::string_view source, const std::string& path);

// The [song] table's title, artist and comment: not part of the module, for
// whatever renders the song to a file (the encoder's tags). Throws SongError
// for text that is not TOML or a tag that is not a string.
SoundTags ReadSongTags(std::string_view source, const std::string& path);

// Reads the file at `path` and compiles it. Throws SongError (also when the
// file cannot be read).
std::vector<std::uint8_t> CompileSongFile(const std::string& path);

// A source that compiles but likely does not say what its writer meant (a
// pattern never placed, a placement nothing hears), located as a SongError is.
struct SongWarning {
  std::string file;
  int line = 1;
  int column = 1;
  std::string message;

  // "file:line:column: warning: message"
  std::string Text() const;
};

// A compiled song with what the module cannot carry: the name the source
// gives each unit, in unit order, and the source's warnings in file order;
// and notes on what the compiler did that the source does not say (a stereo
// sample folded to mono), to be shown to its author.
struct CompiledSong {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> unit_names;
  std::vector<SongWarning> warnings;
  // Each value the source writes in units or by name, in the order read:
  // "song.toml:12:10: bass.cutoff \"2.7 kHz\" → 90 (2.71 kHz)".
  std::vector<std::string> explanations;
  std::vector<std::string> notes;
};

CompiledSong CompileNamedSong(std::string_view source, const std::string& path);
CompiledSong CompileNamedSongFile(const std::string& path);

}  // namespace qel
