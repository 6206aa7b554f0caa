// Filter: retunes only in rows that change cutoff or resonance; the states
// carry on across retuning and mode changes.
#include "effects/filter.h"

namespace qel {
namespace {

// The double nearest 44,100 / 255: Hz per cutoff byte.
constexpr double kHzPerCutoffStep = 172.94117647058823;

}  // namespace

Filter::Filter(int row_count, const std::uint8_t* cells) : rows_(cells, row_count, kColumnCount, kColumnCount) {}

void Filter::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kMode] != kNoChange) mode_ = row[kMode];
  const bool retune = row[kCutoff] != kNoChange || row[kResonance] != kNoChange;
  if (row[kCutoff] != kNoChange) cutoff_ = row[kCutoff];
  if (row[kResonance] != kNoChange) resonance_ = row[kResonance];
  if (!retune) return;
  const float cutoff_hz = static_cast<float>(cutoff_ * kHzPerCutoffStep);
  const float resonance = static_cast<float>(resonance_ / 255.0);
  SetSvf(left_, cutoff_hz, resonance);
  right_.f = left_.f;
  right_.q = left_.q;
}

bool Filter::Render(StereoFrame* buffer, int frames, float) {
  // Modes 6..254 have no output of their own: ProcessSvf passes the sample
  // through for them as for mode 0, and the states stay frozen.
  const int mode = mode_;
  for (int i = 0; i < frames; ++i) {
    buffer[i].left = ProcessSvf(left_, buffer[i].left, mode);
    buffer[i].right = ProcessSvf(right_, buffer[i].right, mode);
  }
  return true;
}

}  // namespace qel
