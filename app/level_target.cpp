// The measuring passes of a loudness target.
#include "app/level_target.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/publish.h"
#include "dsp/exact_math.h"
#include "dsp/random_source.h"

namespace qel {
namespace {

// Finds the gain for a loudness target by measuring before anything is written. One pass at the
// starting gain gives a first answer, which is final for lossless containers; lossy ones are then
// encoded and measured again, each trial correcting the gain that the next one uses through
// choice->encode.
std::string ScratchTarget(const std::string& output_path, Container container) {
  struct stat st {};
  // A path that does not exist yet fails stat and counts as an ordinary file.
  const bool stream =
      output_path == "-" || (stat(output_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
  if (!stream) return output_path;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qelwav-trial" + ExtensionOf(container);
}

}  // namespace

bool ChooseLevel(const SongModule& module, const RenderOptions& render, int threads, const std::string& output_path,
                 OutputChoice* choice, LevelChoice* level, std::string* error) {
  if (!MeasureSong(module, choice->encode, render, threads, &level->before, error)) return false;
  if (!std::isfinite(level->before.integrated_lufs)) {
    level->silent = true;
    choice->encode.dither = false;
    level->trial = level->before;
    return true;
  }
  // The gain on top of `gain_db` that `measured` (at `gain_db`) asks for.
  const auto choose = [&](const Loudness& measured, double gain_db) {
    const double wanted = choice->target_lufs - measured.integrated_lufs;
    const double allowed = choice->ceiling_dbtp - measured.true_peak_dbtp;
    level->capped = allowed < wanted;
    // The correction adds to the gain already applied: a trial at 2.0 dB that peaks at -0.7 under
    // a ceiling of -1.0 allows -0.3, giving 1.7.
    return gain_db + std::min(wanted, allowed);
  };
  level->gain_db = choose(level->before, 0.0);
  choice->encode.gain = PowDouble(10.0, level->gain_db / 20.0);
  if (!IsLossy(choice->encode.format.container)) return true;
  const std::string scratch = ScratchTarget(output_path, choice->encode.format.container);
  for (int trial = 0; trial < kEncoderTrials; ++trial) {
    // Each trial must draw the same random numbers, or its figures would differ for reasons other
    // than the gain.
    RestartRandomSource();
    if (!MeasureEncodedSong(module, choice->encode, render, threads, scratch, &level->trial, error)) return false;
    if (!std::isfinite(level->trial.integrated_lufs)) break;
    const double corrected = choose(level->trial, level->gain_db);
    // A small correction alone is not enough to stop: a peak even slightly over the ceiling calls
    // for the new gain.
    if (std::fabs(corrected - level->gain_db) < kTrialToleranceDb &&
        level->trial.true_peak_dbtp <= choice->ceiling_dbtp) {
      break;
    }
    level->gain_db = corrected;
    choice->encode.gain = PowDouble(10.0, level->gain_db / 20.0);
  }
  return true;
}

std::string OutOfReachWarning(const OutputChoice& choice, const LevelChoice& level, const Loudness& after) {
  if (!level.capped) return "";
  char text[200];
  std::snprintf(text, sizeof text,
                "warning: %.1f LUFS is out of reach under the true-peak ceiling of %.1f dBTP; the file is at %.1f "
                "LUFS (--true-peak raises the ceiling)",
                choice.target_lufs, choice.ceiling_dbtp, after.integrated_lufs);
  return text;
}

}  // namespace qel
