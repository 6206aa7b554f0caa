// Glitch: a pending trigger is taken at the start of Render (even with 0
// frames), then the running mode processes the buffer in place.
#include "effects/glitch.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {
namespace {

// Frames of each gate fade.
constexpr std::uint32_t kFadeFrames = 100;
// Frames over which a new grain fades in.
constexpr int kGrainFadeFrames = 64;

// v × 65,536 rounded to the nearest integer, ties to even. NaN reads 0 and
// values beyond the 32-bit range saturate to it instead of being converted.
inline std::int64_t QuantiseSample(float v) {
  const double t = std::nearbyint(static_cast<double>(v) * 65536.0);
  if (std::isnan(t)) return 0;
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int64_t>(t);
}

// t truncated to a multiple of q (q = 2^0..2^31): the quotient truncates
// toward zero. 64-bit, so q = 2^31 needs no special case.
inline float Held(std::int64_t t, std::int64_t q) {
  const std::int64_t stepped = t / q * q;
  return static_cast<float>(static_cast<double>(stepped) / 65536.0);
}

}  // namespace

Glitch::Glitch(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kGlitchColumnCount, kGlitchColumnCount) {}

void Glitch::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  // A trigger equal to the running mode still restarts the run.
  if (row[kGlitchTrigger] != kNoChange) pending_trigger_ = row[kGlitchTrigger];
  std::uint8_t* parameters[kGlitchColumnCount] = {nullptr,      &gate_length_,   &repeat_length_, &repeat_style_,
                                                  &crush_bits_, &hold_interval_, &speed_,         &grain_length_};
  for (int c = kGlitchGateLength; c < kGlitchColumnCount; ++c) {
    if (row[c] != kNoChange) *parameters[c] = row[c];
  }
}

bool Glitch::Render(StereoFrame* buffer, int frames) {
  if (pending_trigger_ != kNoTrigger) {
    grain_start_ = 0.0f;
    frame_counter_ = 0;
    grain_position_ = 0.0f;
    fade_counter_ = 0;
    old_grain_position_ = 0.0f;
    mode_ = pending_trigger_;
    pending_trigger_ = kNoTrigger;
  }
  if (frames <= 0) return true;
  switch (mode_) {
    case kGate:
      Gate(buffer, frames);
      break;
    case kRepeat:
      if (repeat_style_ == 0) {
        Repeat<0>(buffer, frames);
      } else if (repeat_style_ == 1) {
        Repeat<1>(buffer, frames);
      } else {
        Repeat<2>(buffer, frames);
      }
      break;
    case kCrush:
      Crush(buffer, frames);
      break;
    case kSlowDown:
      SlowDown(buffer, frames);
      break;
    default:
      // Modes 0 and 5..254 pass the buffer through and hold the count.
      break;
  }
  return true;
}

void Glitch::Gate(StereoFrame* buffer, int frames) {
  const std::uint32_t half = GlitchLengthFrames(gate_length_);
  const std::uint32_t period = 2 * half;
  std::uint32_t n = frame_counter_;
  for (int i = 0; i < frames; ++i) {
    const std::uint32_t r = n % period;
    ++n;
    if (r < half) continue;
    // The fade-out is tested first: with a half period of at most 100
    // frames the muted half never reaches silence.
    const std::uint32_t j = r - half;
    const std::uint32_t e = period - r;
    float gain = 0.0f;
    if (j < kFadeFrames) {
      gain = static_cast<float>(static_cast<int>(kFadeFrames - j) / 100.0);
    } else if (e < kFadeFrames) {
      gain = static_cast<float>(static_cast<int>(kFadeFrames - e) / 100.0);
    } else {
      // The silent stretch is set to 0, not multiplied by it: an infinite or
      // NaN input must not come out as NaN, nor a negative one as −0.
      buffer[i] = StereoFrame{0.0f, 0.0f};
      continue;
    }
    buffer[i].left = static_cast<float>(static_cast<double>(buffer[i].left) * gain);
    buffer[i].right = static_cast<float>(static_cast<double>(buffer[i].right) * gain);
  }
  frame_counter_ = n;
}

template <int kStyle>
void Glitch::Repeat(StereoFrame* buffer, int frames) {
  const std::uint32_t loop = GlitchLengthFrames(repeat_length_);
  std::uint32_t n = frame_counter_;
  for (int i = 0; i < frames; ++i) {
    if (n < kRepeatCaptureFrames) capture_[n] = buffer[i];
    // Every index read is at most the loop length (≤ 22,352), all captured
    // within the first loop after the trigger.
    if constexpr (kStyle == 0) {
      buffer[i] = capture_[n % loop];
    } else if constexpr (kStyle == 1) {
      const std::uint32_t m = n % loop;
      buffer[i] = n % (2 * loop) < loop ? capture_[m] : capture_[loop - m];
    }
    ++n;
  }
  frame_counter_ = n;
}

void Glitch::Crush(StereoFrame* buffer, int frames) {
  const std::int64_t q = GlitchCrushStep(crush_bits_);
  const std::uint32_t hold = GlitchAtLeastOne(hold_interval_);
  float held_left = held_left_;
  float held_right = held_right_;
  std::uint32_t n = frame_counter_;
  for (int i = 0; i < frames; ++i) {
    if (n % hold == 0) {
      const float left = buffer[i].left;
      const float right = buffer[i].right;
      held_left = Held(QuantiseSample(left), q);
      held_right = Held(QuantiseSample(right), q);
    }
    buffer[i].left = held_left;
    buffer[i].right = held_right;
    ++n;
  }
  held_left_ = held_left;
  held_right_ = held_right;
  frame_counter_ = n;
}

StereoFrame Glitch::CaptureAt(float position) const {
  // Reads at or beyond the end of the buffer read 0: rows that keep changing
  // the grain length can push the old grain's position past it. Positions
  // never go below 0; the test also keeps a NaN from being converted.
  if (!(position >= 0.0f && position < static_cast<float>(kCaptureFrames))) return StereoFrame{0.0f, 0.0f};
  const long index = std::lrint(position);
  if (index >= kCaptureFrames) return StereoFrame{0.0f, 0.0f};
  return capture_[static_cast<std::size_t>(index)];
}

void Glitch::SlowDown(StereoFrame* buffer, int frames) {
  const std::uint32_t grain = GlitchGrainFrames(grain_length_);
  const double advance = GlitchSpeed(speed_);
  std::uint32_t n = frame_counter_;
  float position = grain_position_;
  float old_position = old_grain_position_;
  float start = grain_start_;
  int fade = fade_counter_;
  for (int i = 0; i < frames; ++i) {
    if (n < kSlowDownCaptureFrames) capture_[n] = buffer[i];
    if (n % grain == 0) {
      fade = 0;
      old_position = position;
      position = start;
    }
    if (position < static_cast<float>(kSlowDownCaptureFrames)) {
      const int k = fade < kGrainFadeFrames ? fade : kGrainFadeFrames;
      ++fade;
      const float w = static_cast<float>(k * 0.015625);
      const StereoFrame a = CaptureAt(position);
      const StereoFrame b = CaptureAt(old_position);
      buffer[i].left = static_cast<float>(static_cast<double>(a.left) * w + static_cast<double>(b.left) * (1.0 - w));
      buffer[i].right = static_cast<float>(static_cast<double>(a.right) * w + static_cast<double>(b.right) * (1.0 - w));
    } else {
      buffer[i] = StereoFrame{0.0f, 0.0f};
    }
    position = static_cast<float>(static_cast<double>(position) + 1.0);
    old_position = static_cast<float>(static_cast<double>(old_position) + 1.0);
    ++n;
    start = static_cast<float>(static_cast<double>(start) + advance);
  }
  frame_counter_ = n;
  grain_position_ = position;
  old_grain_position_ = old_position;
  grain_start_ = start;
  fade_counter_ = fade;
}

}  // namespace qel
