// Integrated loudness (EBU R128) and true peak of a stereo stream, measured
// with libebur128.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <string>

namespace qel {

struct Loudness {
  double integrated_lufs = 0.0;  // −inf for silence
  double true_peak_dbtp = 0.0;   // the larger channel's, −inf for silence
};

class LoudnessMeter {
 public:
  LoudnessMeter() = default;
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  bool Open(int rate_hz, std::string* error);
  // Interleaved stereo frames, full scale ±1.
  bool Add(const float* samples, std::size_t frames, std::string* error);
  bool Result(Loudness* loudness, std::string* error) const;

 private:
  ebur128_state* state_ = nullptr;
};

}  // namespace qel
