// What a render is to do, made from the options and the song before any
// file is touched: where it goes, in which format, how long it can get and
// which part of it is written; every contradiction refused here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_window.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/output_choice.h"
#include "app/song_source.h"

namespace qel {

// The render the options and the song make: where it goes, in which format,
// and how long it can get.
struct RenderJob {
  std::string module_path;  // never written over
  std::string output_path;
  bool to_stdout = false;
  std::string stems_dir;
  bool quiet = false;
  std::FILE* console = stdout;  // banner and progress; stderr when the WAV goes to stdout
  SampleFormat format = SampleFormat::kPcm16;
  std::int64_t tail_frames = 0;
  std::int64_t most_frames = 0;  // the song and the whole tail, or the window
  int threads = 1;
  UnitNames unit_names;  // the stems' names, from a song source
  FrameWindow window{};  // the part written
  OutputChoice output;   // own_wav: the row loop's WAV; else the encoder's
};

// The render's output and format, refused when standard output is a terminal,
// when the output is the input module, or when the longest render could not
// be described by a WAV file's sizes.
ExitStatus MakeRenderJob(const Options& options, const LoadedSong& song, RenderJob* job);

// --solo and --mute: the routes of the units they silence carry nothing.
ExitStatus SilenceUnits(const Options& options, LoadedSong* song);

}  // namespace qel
