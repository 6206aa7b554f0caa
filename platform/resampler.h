// Stereo sample-rate conversion with libsoxr at its very-high-quality
// setting, fed a row at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct soxr;

namespace qel {

class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // `max_input_frames`: the most frames one Process call gets; the output
  // buffer is sized once for them.
  bool Open(int input_rate_hz, int output_rate_hz, std::size_t max_input_frames, std::string* error);
  // Converts interleaved stereo frames; the result stays valid until the next
  // call. `input` null with 0 frames drains what the filter still holds: call
  // it until it returns no frames.
  bool Process(const float* input, std::size_t frames, const float** output, std::size_t* output_frames,
               std::string* error);

 private:
  soxr* soxr_ = nullptr;
  std::vector<float> out_;
  std::size_t out_frames_ = 0;
};

// One whole mono signal converted from `input_rate_hz` to `output_rate_hz` at
// the same very-high-quality setting, in one call: round(n × output / input)
// samples, the filter's delay taken out so the result lines up with the
// input, and the filter's ringing past the end kept to that length.
bool ResampleMono(const std::vector<float>& input, double input_rate_hz, double output_rate_hz,
                  std::vector<float>* output, std::string* error);

}  // namespace qel
