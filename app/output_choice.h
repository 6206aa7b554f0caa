// What the output options ask for: the container, the samples, the rate, the
// gain or loudness target, dither and tags, checked against each other, and
// whether the file is the plain WAV the row loop writes itself.
#pragma once

#include <cmath>
#include <string>

#include "app/encoder.h"
#include "app/wav_header.h"

namespace qel {

// The options as given; NaN and empty strings are "not given".
struct OutputRequest {
  std::string format;  // wav, flac, ogg, opus, mp3; else from the extension
  std::string bits;    // 16, 24, 32f
  bool float_samples = false;
  double quality = std::nan("");  // 0..10
  int rate_hz = 0;
  double gain_db = std::nan("");
  double normalize_lufs = std::nan("");
  double true_peak_dbtp = std::nan("");
  bool no_dither = false;
  bool replaygain = false;
  double fade_out_seconds = 0.0;  // 0: none
  SoundTags tags;
};

// The true-peak ceiling of --normalize without --true-peak: room for a
// decoder's and a converter's overshoot.
inline constexpr double kDefaultCeilingDbtp = -1.0;

// The output the options choose: the row loop's own WAV, or the encoder's
// options and the loudness steps around it.
struct OutputChoice {
  // The 16-bit or float WAV of the row loop's own header code, byte for byte
  // as without any of these options.
  bool own_wav = true;
  SampleFormat own_format = SampleFormat::kPcm16;
  EncodeOptions encode;  // for everything else
  bool normalize = false;
  double target_lufs = 0.0;
  double ceiling_dbtp = std::nan("");  // with normalize: kDefaultCeilingDbtp unless --true-peak
  bool replaygain = false;             // loudness tags from the written samples
  // --fade-out: the last seconds of what is written fall to silence, which
  // needs the render's end known beforehand (the whole tail runs).
  double fade_out_seconds = 0.0;
};

// The container an output path's extension names (case-insensitive): .flac,
// .ogg or .oga, .opus, .mp3; anything else, and "-", is a WAV.
Container ContainerForPath(const std::string& path);

// False with `error` set when the options contradict each other or the
// container (24 bits in a lossy file, a quality for a WAV, a rate Opus
// cannot carry).
bool ChooseOutput(const OutputRequest& request, const std::string& output_path, OutputChoice* choice,
                  std::string* error);

}  // namespace qel
