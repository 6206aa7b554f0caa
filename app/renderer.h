// The row loop: ticks the units, applies the master track, renders each row,
// converts the mix to 16-bit samples and writes the WAV file, drawing the
// progress bar as it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/song_engine.h"

namespace qel {

// Where the WAV bytes go: appended in order, with the two size fields
// rewritten at the end.
class WavSink {
 public:
  virtual ~WavSink() = default;
  virtual bool Write(const void* data, std::size_t size, std::string* error) = 0;
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) = 0;
};

// The console text, exactly as the renderer prints it.
void PrintBanner(std::FILE* console);
void PrintOutputLine(std::FILE* console, const std::string& path);
void PrintProgressBar(std::FILE* console);

// One mix value at the master volume: round(volume × value × 127) ties to
// even, clamped to the 16-bit range; NaN gives 0.
std::int16_t ConvertSample(std::uint8_t volume, float value);

// The master track's row p, if the song has one: volume, lines per beat and
// tempo cells, then the row length recomputed from the current values.
void ApplyMasterTrackRow(SongEngine& engine);

// Writes the header template, every row and the final sizes; prints a mark
// over the bar as rendering advances and the closing "*" line. False with
// `error` set when a write fails.
bool RenderSong(SongEngine& engine, WavSink& sink, std::FILE* console, std::string* error);

}  // namespace qel
