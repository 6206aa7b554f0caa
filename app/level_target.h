// A loudness target (--normalize): the gain that brings what is written to
// the target's integrated loudness with its true peak under the ceiling,
// measured by passes over the song before the pass that writes.
#pragma once

#include <string>

#include "app/output_choice.h"
#include "app/renderer.h"
#include "engine/song_module.h"
#include "platform/loudness_meter.h"

namespace qel {

// What the passes found and chose.
struct LevelChoice {
  Loudness before;  // the float mix at unit gain, before any rounding or clamping
  double gain_db = 0.0;
  bool silent = false;  // the level stays, without dither
  bool capped = false;  // the ceiling kept the target out of reach
  Loudness trial;       // a lossy file: the last trial's decoded figures
};

// A lossy encoder moves the loudness and the true peak (a ringing filter, a
// dropped band), so its file is encoded, decoded and measured, and the gain
// corrected by what it missed, up to this many times; a correction below the
// tolerance ends the trials.
inline constexpr int kEncoderTrials = 3;
inline constexpr double kTrialToleranceDb = 0.05;

// Measures the song through `choice`'s encoder options (the window, the fade
// and the rate included) and sets choice->encode.gain, and for silence its
// dither off. The trials of a lossy file go to a scratch file beside
// `output_path`, or in the temporary directory when that is standard output or
// a stream, and never take a name. Leaves the random source where the last
// pass left it: the caller restarts it before the pass that writes.
bool ChooseLevel(const SongModule& module, const RenderOptions& render, int threads, const std::string& output_path,
                 OutputChoice* choice, LevelChoice* level, std::string* error);

// "-8.0 LUFS is out of reach under the true-peak ceiling of -1.0 dBTP; ..."
// when the ceiling held the level back, with the written file's loudness
// `after`; empty otherwise.
std::string OutOfReachWarning(const OutputChoice& choice, const LevelChoice& level, const Loudness& after);

}  // namespace qel
