// The libsoxr stream.
#include "platform/resampler.h"

#include <soxr.h>

#include <cmath>

namespace qel {

// Streams interleaved stereo floats through one libsoxr converter, and converts a whole mono
// signal in a single call that shares no state with it. Open must succeed before Process, which
// hands out a pointer into the member buffer that Open sized.
Resampler::~Resampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

bool Resampler::Open(int input_rate_hz, int output_rate_hz, std::size_t max_input_frames, std::string* error) {
  // A second Open drops the earlier stream together with whatever its filter still held.
  if (soxr_ != nullptr) soxr_delete(soxr_);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  // One thread: the output must not depend on how the work is split.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  soxr_ = soxr_create(input_rate_hz, output_rate_hz, 2, &failure, &io, &quality, &runtime);
  if (failure != nullptr) {
    *error = std::string("cannot start the rate converter: ") + failure;
    // Left null so that neither the destructor nor a later Open deletes a stream that never
    // started.
    soxr_ = nullptr;
    return false;
  }
  // Room for one call's frames at the new rate and what the filter releases
  // on top of them.
  const double ratio = static_cast<double>(output_rate_hz) / input_rate_hz;
  // From 44100 to 48000 Hz, 1024 input frames give ceil(1114.56) = 1115, plus 4096 = 5211 frames,
  // or 10422 floats.
  out_frames_ = static_cast<std::size_t>(std::ceil(static_cast<double>(max_input_frames) * ratio)) + 4096;
  out_.assign(out_frames_ * 2, 0.0f);
  return true;
}

bool Resampler::Process(const float* input, std::size_t frames, const float** output, std::size_t* output_frames,
                        std::string* error) {
  std::size_t used = 0;
  const soxr_error_t failure = soxr_process(soxr_, input, frames, &used, out_.data(), out_frames_, output_frames);
  // Input left unconsumed is an error, since nothing here keeps it for the next call. A drain
  // passes, with 0 used of 0.
  if (failure != nullptr || used != frames) {
    *error = failure != nullptr ? std::string("rate conversion failed: ") + failure
                                : std::string("rate conversion fell behind its input");
    return false;
  }
  *output = out_.data();
  return true;
}

bool ResampleMono(const std::vector<float>& input, double input_rate_hz, double output_rate_hz,
                  std::vector<float>* output, std::string* error) {
  const double ratio = output_rate_hz / input_rate_hz;
  // `output` must be a different vector from `input`, which this would overwrite before it is
  // read. Samples the converter doesn't fill stay zero.
  output->assign(static_cast<std::size_t>(std::nearbyint(static_cast<double>(input.size()) * ratio)), 0.0f);
  // A very short input can round to nothing: 1 sample at half the rate is 0.5, which rounds to 0
  // and succeeds with an empty result.
  if (input.empty() || output->empty()) return true;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t made = 0;
  const soxr_error_t failure = soxr_oneshot(input_rate_hz, output_rate_hz, 1, input.data(), input.size(), nullptr,
                                            output->data(), output->size(), &made, &io, &quality, &runtime);
  if (failure != nullptr) {
    *error = std::string("rate conversion failed: ") + failure;
    return false;
  }
  return true;
}

}  // namespace qel
