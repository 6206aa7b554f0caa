// Reverb: quiet-NaN guard, eight comb steps per channel and frame, dry plus
// wet sum.
#include "effects/reverb.h"

#include <bit>

#include "dsp/denormal.h"

namespace qel {
namespace {

// True for a quiet NaN of either sign: bit patterns 0x7FC00000..0x7FFFFFFF
// and 0xFFC00000..0xFFFFFFFF. Signalling NaNs and infinities are not.
inline bool IsQuietNan(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  return (bits & 0x7FC00000u) == 0x7FC00000u;
}

struct CombGains {
  double keep;      // 1 − comb mix, on the comb's input
  double mix;       // comb mix, on the delayed sample
  double feedback;  // delayed sample fed back into the line
};

// One comb step: returns the comb's output for x and writes the line.
inline float CombStep(float* line, int length, int& position, float x, const CombGains& g) {
  const float xin = static_cast<float>(static_cast<double>(x) + kDenormalOffset);
  const double d = line[position];
  float out = static_cast<float>(g.keep * xin + g.mix * d);
  out = static_cast<float>(static_cast<double>(out) + kDenormalOffset);
  const float fed = static_cast<float>(xin + g.feedback * d);
  line[position] = static_cast<float>(static_cast<double>(fed) + kDenormalOffset);
  position = position + 1 == length ? 0 : position + 1;
  return out;
}

}  // namespace

Reverb::Reverb(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kReverbColumnCount, kReverbColumnCount) {
  for (int j = 0; j < kCombCount; ++j) lines_[j].assign(static_cast<std::size_t>(kCombLengths[j]), 0.0f);
}

void Reverb::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  for (int c = 0; c < kReverbColumnCount; ++c) {
    if (row[c] != kNoChange) parameters_[c] = row[c];
  }
}

bool Reverb::Render(StereoFrame* buffer, int frames) {
  const float dry = ByteOver255(parameters_[kReverbDry]);
  const float wet = ByteOver255(parameters_[kReverbWet]);
  const float feedback = ReverbFeedback(parameters_[kReverbFeedback]);
  const float comb_mix = ByteOver255(parameters_[kReverbCombMix]);
  const CombGains gains{1.0 - comb_mix, comb_mix, feedback};

  std::array<float*, kCombCount> lines;
  for (int j = 0; j < kCombCount; ++j) lines[j] = lines_[j].data();
  std::array<int, kCombCount> positions = positions_;

  for (int i = 0; i < frames; ++i) {
    StereoFrame& frame = buffer[i];
    // A quiet NaN would stick in the comb lines for good: it is zeroed before
    // it reaches the dry path or a line.
    if (IsQuietNan(frame.left)) frame.left = 0.0f;
    if (IsQuietNan(frame.right)) frame.right = 0.0f;
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    for (int j = 0; j < kCombCount; ++j) {
      const float l = CombStep(lines[j], kCombLengths[j], positions[j], frame.left, gains);
      left_sum = static_cast<float>(static_cast<double>(left_sum) + l);
      const float r = CombStep(lines[j], kCombLengths[j], positions[j], frame.right, gains);
      right_sum = static_cast<float>(static_cast<double>(right_sum) + r);
    }
    const float left_wet = static_cast<float>(static_cast<double>(left_sum) + kDenormalOffset);
    const float right_wet = static_cast<float>(static_cast<double>(right_sum) + kDenormalOffset);
    frame.left = static_cast<float>(static_cast<double>(frame.left) * dry + static_cast<double>(wet) * left_wet);
    frame.right = static_cast<float>(static_cast<double>(frame.right) * dry + static_cast<double>(wet) * right_wet);
  }
  positions_ = positions;
  return true;
}

}  // namespace qel
