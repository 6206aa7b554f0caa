// The encoder's sample path.
#include "app/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/frame_window.h"

namespace qel {

// Carries rows of engine frames through gain and fade, an optional rate change, the cut to the
// window and the conversion to integers or floats, then hands them to a meter and a sound-file
// writer, either of which may be absent. Open must come first, since it sizes the buffers and
// fixes the output window. AddRow then takes the rows in order, because positions are running
// counts, and Finish drains the rate converter and pads a short render. The direct and the
// resampled path meet in Emit, which alone windows, measures and writes.
bool StdoutBytes::Write(const void* data, std::size_t size, std::string* error) {
  if (std::fwrite(data, 1, size, stdout) == size) return true;
  *error = "write failed";
  return false;
}

bool StdoutBytes::WriteAt(std::uint64_t, const void*, std::size_t, std::string* error) {
  *error = "cannot seek on standard output";
  return false;
}

double Dither::Uniform() {
  // The state must never be zero, or it would stay zero; from a nonzero seed these steps cannot
  // reach it.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const std::uint64_t bits = state_ * 0x2545F4914F6CDD1Dull;
  // The top 53 bits fill a double's significand, so the result is an exact multiple of 2^-53, from
  // 0 up to but not including 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

double Dither::Next() { return Uniform() - Uniform(); }

bool Encoder::Open(ByteOutput* output, const EncodeOptions& options, std::size_t max_row_frames, LoudnessMeter* meter,
                   std::string* error) {
  options_ = options;
  output_ = output;
  meter_ = meter;
  report_ = EncodeReport{};
  dither_ = Dither{};
  resample_ = options.format.rate_hz != kSampleRate;
  if (resample_ && !resampler_.Open(kSampleRate, options.format.rate_hz, max_row_frames, error)) return false;
  // Room for one converted row with spare: 441 frames at 48,000 Hz give 480 + 4096.
  const std::size_t out_frames = resample_ ? static_cast<std::size_t>(std::ceil(static_cast<double>(max_row_frames) *
                                                                                options.format.rate_hz / kSampleRate)) +
                                                 4096
                                           : max_row_frames;
  row_.assign(max_row_frames * 2, 0.0);
  row_floats_.assign(resample_ ? max_row_frames * 2 : 0, 0.0f);
  converted_.assign(resample_ ? out_frames * 2 : 0, 0.0);
  floats_.assign(out_frames * 2, 0.0f);
  ints_.assign(out_frames * 2, 0);
  const int rate = options.format.rate_hz;
  engine_frames_ = 0;
  out_frames_ = 0;
  const FrameWindow& window = options.window;
  // Both edges go through the same rounding, so a window ending at a frame and another starting
  // there meet without gap or overlap.
  const std::int64_t out_first = ConvertedFrames(window.first_frame, rate);
  std::int64_t out_end = window.end_frame < 0 ? -1 : ConvertedFrames(window.end_frame, rate);
  // A difference of converted positions, not a converted difference: at 48,000 Hz with first_frame
  // 1 and 5 known frames it is 7 - 1 = 6, while 5 frames converted alone give 5.
  limit_frames_ =
      options.known_frames < 0 ? -1 : ConvertedFrames(window.first_frame + options.known_frames, rate) - out_first;
  if (limit_frames_ >= 0)
    out_end = out_end < 0 ? out_first + limit_frames_ : std::min(out_end, out_first + limit_frames_);
  out_window_ = {out_first, out_end};
  return output == nullptr || writer_.Open(*output, options.format, options.tags, error, limit_frames_);
}

bool Encoder::AddRow(std::uint8_t volume, const StereoFrame* frames, int count, std::int64_t row, std::string* error) {
  // A negative count becomes 0 and a large one is cut to the row buffer, so the loops stay inside
  // row_.
  const auto n = std::min(static_cast<std::size_t>(std::max(count, 0)), row_.size() / 2);
  // The part of the row inside the window, for `sounded`.
  const RunPart window = PartInWindow(options_.window, engine_frames_, static_cast<std::int64_t>(n));
  engine_frames_ += static_cast<std::int64_t>(n);
  const std::int64_t row_first = engine_frames_ - static_cast<std::int64_t>(n);
  // Stays true for rows after the fade's end, where FadeGain must keep returning 0.
  const bool fades =
      options_.fade_end_frame >= 0 && row_first + static_cast<std::int64_t>(n) > options_.fade_first_frame;
  for (std::size_t f = 0; f < n; ++f) {
    const bool in_window = static_cast<std::int64_t>(f) >= window.from && static_cast<std::int64_t>(f) < window.to;
    const float channel[2] = {frames[f].left, frames[f].right};
    const double gain =
        fades ? options_.gain * FadeGain(options_, row_first + static_cast<std::int64_t>(f)) : options_.gain;
    for (std::size_t c = 0; c < 2; ++c) {
      // A value of 1.0 at volume 255 gives 32,385, which is about 0.988 of full scale before the
      // gain.
      const double s = static_cast<double>(volume) * static_cast<double>(channel[c]) * 127.0;
      const double x = s / 32768.0 * gain;
      // NaN and infinities would spread through the rate converter's filter
      // and break the encoders; they become silence.
      const double value = std::isfinite(x) ? x : 0.0;
      report_.sounded = report_.sounded || (in_window && value != 0.0);
      row_[2 * f + c] = value;
    }
  }
  // Finish has no row of its own, so samples clipped while draining are put down to this one.
  last_row_ = row;
  if (!resample_) return Emit(row_.data(), n, row, error);
  for (std::size_t i = 0; i < 2 * n; ++i) row_floats_[i] = static_cast<float>(row_[i]);
  const float* converted = nullptr;
  std::size_t converted_frames = 0;
  if (!resampler_.Process(row_floats_.data(), n, &converted, &converted_frames, error)) return false;
  return EmitConverted(converted, converted_frames, row, error);
}

bool Encoder::EmitConverted(const float* samples, std::size_t frames, std::int64_t row, std::string* error) {
  const std::size_t n = std::min(frames, converted_.size() / 2);
  for (std::size_t i = 0; i < 2 * n; ++i) converted_[i] = samples[i];
  return Emit(converted_.data(), n, row, error);
}

bool Encoder::Emit(const double* samples, std::size_t frames, std::int64_t row, std::string* error) {
  // The frames inside the window; a header that announced its length holds
  // to it, should the converter's count ever differ from ConvertedFrames.
  // Those before the window are still dithered, so the dither's draws are
  // the whole render's.
  const auto [from, to] = PartInWindow(out_window_, out_frames_, static_cast<std::int64_t>(frames));
  out_frames_ += static_cast<std::int64_t>(frames);
  // Frames after the window are dropped here, those before it are kept for the dither. For a
  // window of [100, 250) and 200 frames starting at 90, from is 10 and to is 160: 160 frames are
  // converted and the last 150 written.
  frames = static_cast<std::size_t>(to);
  if (frames == 0) return true;
  const std::size_t first = 2 * static_cast<std::size_t>(from);
  const std::size_t count = frames * 2;
  const bool integer = !IsLossy(options_.format.container) && options_.format.bits != SampleBits::kFloat;
  if (integer) {
    RoundSamples(samples, count, first, row);
  } else {
    CopySamples(samples, count, first, row);
  }
  if (to == from) return true;
  const auto written = static_cast<std::size_t>(to - from);
  // floats_ holds the values after rounding and clamping, so the meter hears what the file gets.
  if (meter_ != nullptr && !meter_->Add(floats_.data() + first, written, error)) return false;
  // Counted even without an output, because the padding loop in Finish ends on this count.
  report_.frames += to - from;
  if (output_ == nullptr) return true;
  return integer ? writer_.WriteInts(ints_.data() + first, written, error)
                 : writer_.WriteFloats(floats_.data() + first, written, error);
}

void Encoder::CountClipped(std::int64_t row) {
  if (report_.clipped_samples == 0) report_.first_clipped_row = row;
  report_.clipped_samples += 1;
}

void Encoder::RoundSamples(const double* samples, std::size_t count, std::size_t first, std::int64_t row) {
  // 32,768 = 1.0 as in the float WAV; 24 bits have 256 steps in each of
  // those.
  const SampleBits bits = options_.format.bits;
  const double scale = bits == SampleBits::k24 ? 8388608.0 : 32768.0;
  // The range is lopsided: at 16 bits -1.0 fits as -32,768, but 1.0 becomes 32,768, one over the
  // top, and is clamped.
  const double top = scale - 1.0;
  const int shift = bits == SampleBits::k24 ? 8 : 16;
  for (std::size_t i = 0; i < count; ++i) {
    double s = samples[i] * scale;
    // Added after scaling, so the noise is measured in steps of the chosen bit depth.
    if (options_.dither) s += dither_.Next();
    // Ties to even, like the plain WAV; clamped before the conversion so it
    // is always in range.
    double q = std::nearbyint(s);
    if (q > top || q < -scale) {
      if (i >= first) CountClipped(row);
      q = std::clamp(q, -scale, top);
    }
    const auto v = static_cast<std::int32_t>(q);
    // The sample sits in the high bits of the 32-bit word: 0.5 at 16 bits is 16,384 shifted left
    // by 16. The shift is done unsigned to keep negative values well defined.
    ints_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift);
    floats_[i] = static_cast<float>(q / scale);
  }
}

// Nothing is clamped here: values beyond ±1 pass through, and are counted only for lossy
// containers.
void Encoder::CopySamples(const double* samples, std::size_t count, std::size_t first, std::int64_t row) {
  const bool lossy = IsLossy(options_.format.container);
  for (std::size_t i = 0; i < count; ++i) {
    floats_[i] = static_cast<float>(samples[i]);
    // The decoder of a lossy file clamps to ±1.
    if (lossy && i >= first && std::fabs(samples[i]) > 1.0) CountClipped(row);
  }
}

bool Encoder::Finish(std::string* error) {
  if (resample_) {
    for (;;) {
      const float* converted = nullptr;
      std::size_t converted_frames = 0;
      // A null input asks for the frames the converter still holds; it is repeated until a call
      // gives none.
      if (!resampler_.Process(nullptr, 0, &converted, &converted_frames, error)) return false;
      if (converted_frames == 0) break;
      if (!EmitConverted(converted, converted_frames, last_row_, error)) return false;
    }
  }
  if (limit_frames_ >= 0 && report_.frames < limit_frames_) {
    // What the render fell short of the announced length is silence, in the
    // window.
    out_frames_ = std::max(out_frames_, out_window_.first_frame);
    std::fill(row_.begin(), row_.end(), 0.0);
    while (report_.frames < limit_frames_) {
      const auto n = std::min(row_.size() / 2, static_cast<std::size_t>(limit_frames_ - report_.frames));
      if (!Emit(row_.data(), n, last_row_, error)) return false;
    }
  }
  return output_ == nullptr || writer_.Close(error);
}

// For a fade over [100, 201) the last frame is 200, so frame 150 gets 50 / 100 = 0.5. A one-frame
// fade returns 0 before the division, whose divisor would be zero.
double FadeGain(const EncodeOptions& options, std::int64_t frame) {
  if (options.fade_end_frame < 0 || frame < options.fade_first_frame) return 1.0;
  const std::int64_t last = options.fade_end_frame - 1;
  if (frame >= last) return 0.0;
  return static_cast<double>(last - frame) / static_cast<double>(last - options.fade_first_frame);
}

std::int64_t ConvertedFrames(std::int64_t frames, int rate_hz) {
  if (rate_hz == kSampleRate) return frames;
  // Doubling both sides adds the half in integers: 3 frames at 22,050 Hz are 1.5, and 176,400 /
  // 88,200 gives 2.
  return (2 * frames * rate_hz + kSampleRate) / (2 * kSampleRate);
}

double NormalizeGainDb(const Loudness& measured, double target_lufs, double ceiling_dbtp) {
  if (!std::isfinite(measured.integrated_lufs)) return 0.0;
  double gain_db = target_lufs - measured.integrated_lufs;
  if (!std::isnan(ceiling_dbtp) && std::isfinite(measured.true_peak_dbtp)) {
    // From -14 LUFS to a target of -8 asks for 6 dB, but a peak of -3 under a ceiling of -1 allows
    // only 2.
    gain_db = std::min(gain_db, ceiling_dbtp - measured.true_peak_dbtp);
  }
  return gain_db;
}

}  // namespace qel
