// The published output's sample path: the mix at full scale ±1, a gain, a
// rate change, TPDF dither and rounding to 16 or 24 bits, then a sound file
// and, when asked, a loudness meter over exactly what the file gets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_window.h"
#include "engine/unit.h"
#include "platform/files.h"
#include "platform/loudness_meter.h"
#include "platform/resampler.h"
#include "platform/sound_file.h"

namespace qel {

// Triangular dither of ±1 step: the difference of two uniform draws from a
// generator of its own (xorshift64* from a fixed seed), so the engine's random
// source sees no extra draws and the same command writes the same bytes.
class Dither {
 public:
  // −1..1, in steps of the output's last bit.
  double Next();

 private:
  double Uniform();
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// An output file that is still under its temporary name.
class FileBytes : public ByteOutput {
 public:
  explicit FileBytes(OutputFile& file) : file_(file) {}
  bool Write(const void* data, std::size_t size, std::string* error) override { return file_.Write(data, size, error); }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override {
    return file_.WriteAt(offset, data, size, error);
  }
  // A device, FIFO or socket at the target only appends, like a pipe.
  bool Seekable() const override { return !file_.is_stream(); }

 private:
  OutputFile& file_;
};

// Standard output, which only appends.
class StdoutBytes : public ByteOutput {
 public:
  bool Write(const void* data, std::size_t size, std::string* error) override;
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override;
  bool Seekable() const override { return false; }
};

struct EncodeOptions {
  SoundFormat format;
  double gain = 1.0;  // linear, on the mix before the rate change
  bool dither = false;
  SoundTags tags;
  // Engine frames the render will give from the window's first frame on, for
  // a WAV on a pipe, whose header carries its sizes from the start; -1: not
  // known.
  std::int64_t known_frames = -1;
  // The engine frames written. At another rate the window is the converted
  // frames from ConvertedFrames(first_frame) up to ConvertedFrames(end_frame).
  // The gain, the rate converter and the dither run over every frame, so the
  // file holds the whole render's samples there; the meter and the clip count
  // see only the window.
  FrameWindow window{};
  // A fade-out over engine frames [fade_first_frame, fade_end_frame) of the
  // render: the gain falls in a straight line from 1 at the first to exactly
  // 0 at the last, and stays 0 after it. fade_end_frame -1: no fade.
  std::int64_t fade_first_frame = 0;
  std::int64_t fade_end_frame = -1;
};

// The fade's gain at engine frame `frame` of the render.
double FadeGain(const EncodeOptions& options, std::int64_t frame);

struct EncodeReport {
  // Samples rounded to 16 or 24 bits that lay outside the range and were
  // clamped, or, for the lossy containers, that lay outside ±1; the row of
  // the first.
  std::uint64_t clipped_samples = 0;
  std::int64_t first_clipped_row = -1;
  std::int64_t frames = 0;  // written, at the output rate
  bool sounded = false;     // a sample of the window that was not zero
};

class Encoder {
 public:
  // `output` null measures only; `meter` null writes only. Rows have at most
  // `max_row_frames` frames.
  bool Open(ByteOutput* output, const EncodeOptions& options, std::size_t max_row_frames, LoudnessMeter* meter,
            std::string* error);
  // One row of engine frames at the master volume, as the float WAV stores
  // them: volume × value × 127 / 32,768.
  bool AddRow(std::uint8_t volume, const StereoFrame* frames, int count, std::int64_t row, std::string* error);
  // Drains the rate converter and finishes the file.
  bool Finish(std::string* error);
  const EncodeReport& report() const { return report_; }

 private:
  bool EmitConverted(const float* samples, std::size_t frames, std::int64_t row, std::string* error);
  bool Emit(const double* samples, std::size_t frames, std::int64_t row, std::string* error);
  // `count` samples into ints_ and floats_: rounded to 16 or 24 bits (with
  // dither when asked), or as floats; those from `first` on are the window's,
  // whose clamped samples count as clipped in row `row`.
  void RoundSamples(const double* samples, std::size_t count, std::size_t first, std::int64_t row);
  void CopySamples(const double* samples, std::size_t count, std::size_t first, std::int64_t row);
  void CountClipped(std::int64_t row);

  EncodeOptions options_;
  ByteOutput* output_ = nullptr;
  LoudnessMeter* meter_ = nullptr;
  SoundFileWriter writer_;
  bool resample_ = false;
  Resampler resampler_;
  Dither dither_;
  std::int64_t limit_frames_ = -1;  // at the output rate, from known_frames
  std::int64_t last_row_ = 0;
  std::int64_t engine_frames_ = 0;  // engine frames taken so far
  std::int64_t out_frames_ = 0;     // frames made at the output rate so far, written or not
  FrameWindow out_window_;          // the window at the output rate
  // Buffers sized once at Open. The samples stay doubles up to the rounding,
  // so at unit gain the 16-bit samples are exactly the plain WAV's; the rate
  // converter works in floats.
  std::vector<double> row_;
  std::vector<float> row_floats_;
  std::vector<double> converted_;
  std::vector<float> floats_;
  std::vector<std::int32_t> ints_;
  EncodeReport report_;
};

// Frames at `rate_hz` that libsoxr makes of `frames` frames at the engine's
// rate: frames × rate / 44,100, halves rounded up.
std::int64_t ConvertedFrames(std::int64_t frames, int rate_hz);

// The gain in dB that brings `measured` to `target_lufs`, lowered so the
// true peak stays at or below `ceiling_dbtp` (NaN: no ceiling). Silence gets 0.
double NormalizeGainDb(const Loudness& measured, double target_lufs, double ceiling_dbtp);

}  // namespace qel
