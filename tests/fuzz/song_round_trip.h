// One input of the song fuzzer: as a module, the decompiled source (and its
// sample files), with bytes and with values in units, must compile back to
// the module's exact bytes; as a song
// source, a module it compiles to must pass the reader and the same round
// trip. Shared by the libFuzzer target and the test that replays its seeds
// and regression inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/song_module.h"
#include "song/song_compiler.h"
#include "song/song_decompiler.h"

namespace qel::fuzz {

// Decompiles `module` (with values in units when `units`), writing the
// sample files into `scratch`, and compiles the text back. False, with
// `failure` set, when the result is not the same bytes.
inline bool DecompiledRoundTrip(const SongModule& module, std::span<const std::uint8_t> bytes, bool units,
                                const std::string& scratch, std::string* failure) {
  DecompileOptions options;
  options.sample_prefix = "song_";
  options.units = units;
  const DecompiledSong song = DecompileModule(module, options);
  const std::string form = units ? " (in units)" : "";
  for (const SongFile& f : song.samples) {
    const std::string path = scratch + "/" + f.name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written) {
      *failure = "cannot write " + path;
      return false;
    }
  }
  std::vector<std::uint8_t> again;
  try {
    again = CompileSong(song.text, scratch + "/song.toml");
  } catch (const SongError& e) {
    *failure = "a decompiled song" + form + " does not compile: " + e.what();
    return false;
  }
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
    *failure = "a decompiled song" + form + " compiles to other bytes";
    return false;
  }
  return true;
}

// Both decompiled forms of `bytes`, if the reader accepts them.
inline bool ModuleRoundTrip(std::span<const std::uint8_t> bytes, const std::string& scratch, std::string* failure) {
  ModuleError error;
  const std::optional<SongModule> module = ReadModule(bytes, &error);
  if (!module) return true;
  return DecompiledRoundTrip(*module, bytes, false, scratch, failure) &&
         DecompiledRoundTrip(*module, bytes, true, scratch, failure);
}

// Both ways for one input. Sample paths of a source are taken relative to
// `song_dir`.
inline bool CheckSongInput(std::span<const std::uint8_t> bytes, const std::string& song_dir, const std::string& scratch,
                           std::string* failure) {
  if (!ModuleRoundTrip(bytes, scratch, failure)) return false;
  std::vector<std::uint8_t> compiled;
  try {
    compiled = CompileSong(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           song_dir + "/input.toml");
  } catch (const SongError&) {
    return true;
  }
  ModuleError error;
  if (!ReadModule(compiled, &error)) {
    *failure = "the compiler wrote a module the reader refuses: " + error.message;
    return false;
  }
  return ModuleRoundTrip(compiled, scratch, failure);
}

}  // namespace qel::fuzz
