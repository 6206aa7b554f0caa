// Turns a checked module back into song source that compiles to the same
// bytes: units named after their class and index, the routes by name, the
// cells cut into one-bar patterns that repeat in the arrangement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_module.h"

namespace qel {

struct DecompileOptions {
  int pattern_rows = 0;       // rows a pattern covers at most; 0: one bar of 4 beats
  std::string sample_prefix;  // put before each sample file name ("song_")
  // Values in their columns' units and names ("2.71 kHz", "saw") wherever a
  // spelling reads back as the same byte; otherwise, and by default, bytes.
  bool units = false;
};

struct SongFile {
  std::string name;  // relative to the song file
  std::vector<std::uint8_t> bytes;
};

struct DecompiledSong {
  std::string text;               // the song source
  std::vector<SongFile> samples;  // encoded sample WAVs it names
};

DecompiledSong DecompileModule(const SongModule& module, const DecompileOptions& options);

}  // namespace qel
