// Chorus: one sine per frame sets the read distance; the line is read before
// this frame's left sample is written. The sines of a block of frames are
// taken first, apart from the line's reads and writes.
#include "effects/chorus.h"

#include <algorithm>

#include "dsp/denormal.h"
#include "dsp/exact_math.h"
#include "dsp/nearest_integer.h"

namespace qel {
namespace {

constexpr double kRing = Chorus::kLineFrames;

// Ring index of a read position: p − distance (− 1) + 88,200 lies in
// 87,665.6..176,399 (distance 0..533.4), so one subtraction wraps it.
inline int RingIndex(double position) {
  const int index = static_cast<int>(NearestInteger(position));
  return index >= Chorus::kLineFrames ? index - Chorus::kLineFrames : index;
}

// Frames whose sines are taken together before the frames themselves run.
constexpr int kSineBlock = 64;

// sines[i] = Sin(phases[i]) for i < count. With 256-bit vectors four lanes
// at a time (Sin4 gives the scalar bits) and a last partial group in the
// scalar form; without them the scalar form alone, which is the faster there.
#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET void SinesOfWide(const double* phases, float* sines, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    exact_math_detail::Double4 x;
    __builtin_memcpy(&x, phases + i, sizeof x);
    const exact_math_detail::Float4 y = Sin4<true>(x);
    __builtin_memcpy(sines + i, &y, sizeof y);
  }
  for (; i < count; ++i) sines[i] = Sin(phases[i]);
}
#endif

void SinesOfBaseline(const double* phases, float* sines, int count) {
  for (int i = 0; i < count; ++i) sines[i] = Sin(phases[i]);
}

}  // namespace

Chorus::Chorus(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kChorusColumnCount, kChorusColumnCount), line_(kLineFrames, 0.0f) {}

void Chorus::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kChorusRate] != kNoChange) rate_ = row[kChorusRate];
  if (row[kChorusDepth] != kNoChange) depth_ = row[kChorusDepth];
  if (row[kChorusMode] != kNoChange) mode_ = row[kChorusMode];
}

template <int kMixMode>
void Chorus::RenderFrames(StereoFrame* buffer, int frames, float step_radians) {
  const double depth = depth_;
  const double w = step_radians;
  float* line = line_.data();
  int p = write_position_;
  std::uint32_t n = frame_counter_;
  double phases[kSineBlock];
  float sines[kSineBlock];
  for (int first = 0; first < frames; first += kSineBlock) {
    const int count = std::min(kSineBlock, frames - first);
    // The phases and sines depend on the frame count alone.
    for (int i = 0; i < count; ++i) {
      const auto frame_number = static_cast<std::int32_t>(n + static_cast<std::uint32_t>(i));
      phases[i] = static_cast<float>(static_cast<double>(frame_number) * w);
    }
#if QEL_HAS_WIDE_VECTORS
    if (wide_vectors_) {
      SinesOfWide(phases, sines, count);
    } else {
      SinesOfBaseline(phases, sines, count);
    }
#else
    SinesOfBaseline(phases, sines, count);
#endif
    StereoFrame* block = buffer + first;
    for (int i = 0; i < count; ++i) {
      StereoFrame& frame = block[i];
      const float distance = static_cast<float>((sines[i] + 1.1) * depth);
      const double k = NearestInteger(static_cast<double>(distance));
      const float frac = static_cast<float>(distance - k);
      // Both read indices come from the distance itself, not from k: when
      // the distance lies on a half the two ties round by the parity of p.
      const int i1 = RingIndex(p - static_cast<double>(distance) + kRing);
      const int i2 = RingIndex(p - static_cast<double>(distance) - 1.0 + kRing);
      const double a = line[i1];
      const double b = line[i2];
      float y = static_cast<float>(a * (1.0 - frac) + b * frac);
      y = static_cast<float>(static_cast<double>(y) + kDenormalOffset);
      line[p] = frame.left;
      p = p + 1 == kLineFrames ? 0 : p + 1;
      const double l = frame.left;
      const double r = frame.right;
      if constexpr (kMixMode == kReplace) {
        frame.left = y;
        frame.right = y;
      } else if constexpr (kMixMode == kAdd) {
        frame.left = static_cast<float>(l + y);
        frame.right = static_cast<float>(r + y);
      } else if constexpr (kMixMode == kSubtract) {
        frame.left = static_cast<float>(l - y);
        frame.right = static_cast<float>(r - y);
      } else if constexpr (kMixMode == kReversedSubtract) {
        frame.left = static_cast<float>(y - l);
        frame.right = static_cast<float>(y - r);
      } else if constexpr (kMixMode == kMultiply) {
        frame.left = static_cast<float>(l * y);
        frame.right = static_cast<float>(y * r);
      }
      ++n;
    }
  }
  write_position_ = p;
  frame_counter_ = n;
}

bool Chorus::Render(StereoFrame* buffer, int frames) {
  const float w = ChorusStepRadians(rate_);
  switch (mode_) {
    case kReplace:
      RenderFrames<kReplace>(buffer, frames, w);
      break;
    case kAdd:
      RenderFrames<kAdd>(buffer, frames, w);
      break;
    case kSubtract:
      RenderFrames<kSubtract>(buffer, frames, w);
      break;
    case kReversedSubtract:
      RenderFrames<kReversedSubtract>(buffer, frames, w);
      break;
    case kMultiply:
      RenderFrames<kMultiply>(buffer, frames, w);
      break;
    default:
      // The line still records and the oscillator runs on.
      RenderFrames<kPass>(buffer, frames, w);
      break;
  }
  return true;
}

}  // namespace qel
