// The libebur128 state.
#include "platform/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace qel {

LoudnessMeter::~LoudnessMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

bool LoudnessMeter::Open(int rate_hz, std::string* error) {
  // Reopening discards everything measured so far, so each stream starts from an empty state.
  if (state_ != nullptr) ebur128_destroy(&state_);
  // Result depends on both mode flags: libebur128 refuses the global loudness query without the
  // first and the true peak query without the second.
  state_ = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (state_ == nullptr) {
    *error = "cannot start the loudness meter";
    return false;
  }
  return true;
}

bool LoudnessMeter::Add(const float* samples, std::size_t frames, std::string* error) {
  // The count is per channel pair, so 512 frames read 1024 floats.
  if (ebur128_add_frames_float(state_, samples, frames) == EBUR128_SUCCESS) return true;
  *error = "the loudness meter failed";
  return false;
}

bool LoudnessMeter::Result(Loudness* loudness, std::string* error) const {
  double peak = 0.0;
  for (unsigned int channel = 0; channel < 2; ++channel) {
    double channel_peak = 0.0;
    if (ebur128_true_peak(state_, channel, &channel_peak) != EBUR128_SUCCESS) {
      *error = "the loudness meter failed";
      return false;
    }
    peak = std::max(peak, channel_peak);
  }
  if (ebur128_loudness_global(state_, &loudness->integrated_lufs) != EBUR128_SUCCESS) {
    *error = "the loudness meter failed";
    return false;
  }
  // Converts linear amplitude to decibels: a peak of 0.5 gives about −6.02, 1.0 gives 0, and peaks
  // between samples can exceed that.
  loudness->true_peak_dbtp = 20.0 * std::log10(peak);
  return true;
}

}  // namespace qel
