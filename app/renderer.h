// The render to a WAV file: drives the engine's rows, converts each row's mix
// to samples, writes them to a sink and draws the progress bar as it goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/frame_window.h"
#include "app/wav_header.h"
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

// Writes the header template, every row and the final sizes; prints a mark
// over the bar as rendering advances and the closing "*" line. False with
// `error` set when a write fails.
bool RenderRows(SongEngine& engine, WavSink& sink, std::FILE* console, std::string* error);

struct RenderOptions {
  SampleFormat format = SampleFormat::kPcm16;
  bool progress = true;  // the marks over the bar and the closing "*" line
  // Frames the render will write, when the header has to carry its final
  // sizes from the start (a pipe cannot seek back); -1 patches them at the end.
  std::int64_t known_frames = -1;
  // After the last row, rows of the last length go on (no Tick, no master
  // track) for at most `tail_frames` frames, rounded up to whole rows; they
  // stop earlier once the mix has stayed below −90 dBFS for a second, unless
  // `full_tail` asks for the whole length.
  std::int64_t tail_frames = 0;
  bool full_tail = false;
  // The frames written; the header's sizes count them alone.
  FrameWindow window{};
};

struct RenderReport {
  std::int64_t rows = 0;  // song rows and tail rows
  std::int64_t frames = 0;
  // 16-bit samples whose rounded value lay outside −32,768..32,767 and were
  // clamped, and the row index (from 0) of the first.
  std::uint64_t clipped_samples = 0;
  std::int64_t first_clipped_row = -1;
};

bool RenderRows(SongEngine& engine, WavSink& sink, std::FILE* console, const RenderOptions& options,
                RenderReport* report, std::string* error);

// |volume × value × 127| below this is under −90 dBFS of the 16-bit full scale.
double QuietLevel();

// Converts one row of frames at the master volume into `out` (4 or 8 bytes a
// frame, little-endian). 16-bit values go through ConvertSample; float values
// are volume × value × 127 / 32,768, unclamped, every NaN written as the
// quiet NaN 0x7FC00000. Returns the largest
// |volume × value × 127| of the row (NaN counts as loud), and counts clipped
// 16-bit samples into `report` when given.
double EncodeRow(SampleFormat format, std::uint8_t volume, const StereoFrame* frames, int count, std::uint8_t* out,
                 RenderReport* report, std::int64_t row);

// Tail rows the render adds for a full tail of `tail_frames` frames.
std::int64_t FullTailRows(const SongModule& module, std::int64_t tail_frames);

// The tail's rule of RenderOptions and how far a render has gone in it:
// qelwav and the library both end their tails by it.
struct TailCount {
  std::int64_t tail_frames = 0;  // the most, rounded up to whole rows
  bool full_tail = false;
  std::int64_t frames = 0;        // tail frames made
  std::int64_t quiet_frames = 0;  // frames since the mix was last at −90 dBFS or above

  // After each row, song rows and tail rows alike, with its peak as
  // EncodeRow returns it.
  void RowMade(double peak, int row_frames, bool tail_row);
  // True when another tail row follows the rows made so far, all the song's.
  bool GoesOn(const SongEngine& engine) const;
};

}  // namespace qel
