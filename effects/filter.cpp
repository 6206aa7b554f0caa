// Filter: retunes only in rows that change cutoff or resonance; the states
// carry on across retuning and mode changes.
#include "effects/filter.h"

namespace qel {
Filter::Filter(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kFilterColumnCount, kFilterColumnCount) {}

void Filter::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kFilterMode] != kNoChange) mode_ = row[kFilterMode];
  const bool retune = row[kFilterCutoff] != kNoChange || row[kFilterResonance] != kNoChange;
  if (row[kFilterCutoff] != kNoChange) cutoff_ = row[kFilterCutoff];
  if (row[kFilterResonance] != kNoChange) resonance_ = row[kFilterResonance];
  if (!retune) return;
  const float cutoff_hz = FilterCutoffHz(cutoff_);
  const float resonance = ByteOver255(resonance_);
  SetSvf(left_, cutoff_hz, resonance);
  right_.f = left_.f;
  right_.q = left_.q;
}

bool Filter::Render(StereoFrame* buffer, int frames) {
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
