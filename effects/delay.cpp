// Delay: per channel, output from the old line value, then the line written,
// then the position advanced modulo the current length.
#include "effects/delay.h"

#include "dsp/denormal.h"

namespace qel {
namespace {

struct Channel {
  double dry;
  double wet;
  double feedback;
  int length;  // frames
};

// One channel over the frames, reading each sample at `samples`, stride 2.
// The position stays below kLineFrames: it is either below the current length
// or a slot of an earlier, longer length, which it leaves after one step.
void RunLine(float* samples, int frames, float* line, int& position, const Channel& c) {
  int p = position;
  for (int i = 0; i < frames; ++i) {
    const double x = samples[2 * i];
    const double d = line[p];
    const float y = static_cast<float>(c.dry * x + c.wet * d);
    samples[2 * i] = static_cast<float>(static_cast<double>(y) + kDenormalOffset);
    const float fed = static_cast<float>(x + c.feedback * d);
    line[p] = static_cast<float>(static_cast<double>(fed) + kDenormalOffset);
    // (p + 1) % length without a division in the common case.
    ++p;
    if (p >= c.length) p = p == c.length ? 0 : p % c.length;
  }
  position = p;
}

}  // namespace

Delay::Delay(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kDelayColumnCount, kDelayColumnCount),
      left_line_(kLineFrames, 0.0f),
      right_line_(kLineFrames, 0.0f) {}

void Delay::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  for (int c = 0; c < kDelayColumnCount; ++c) {
    if (row[c] != kNoChange) parameters_[c] = row[c];
  }
}

bool Delay::Render(StereoFrame* buffer, int frames) {
  // The bytes only change in Tick, so the gains that every frame would derive
  // afresh are the same for the whole call; left and right never meet, so
  // each channel runs through its frames on its own.
  const Channel left{DelayGain(parameters_[kDelayLeftDry]), DelayGain(parameters_[kDelayLeftWet]),
                     DelayGain(parameters_[kDelayLeftFeedback]), DelayLineLength(parameters_[kDelayLeftLength])};
  const Channel right{DelayGain(parameters_[kDelayRightDry]), DelayGain(parameters_[kDelayRightWet]),
                      DelayGain(parameters_[kDelayRightFeedback]), DelayLineLength(parameters_[kDelayRightLength])};
  RunLine(reinterpret_cast<float*>(buffer), frames, left_line_.data(), left_position_, left);
  RunLine(reinterpret_cast<float*>(buffer) + 1, frames, right_line_.data(), right_position_, right);
  return true;
}

}  // namespace qel
