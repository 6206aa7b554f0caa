// Clipper: gain, then a hard limit at the clip level, sample by sample.
#include "effects/clipper.h"

namespace qel {

Clipper::Clipper(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kClipperColumnCount, kClipperColumnCount) {}

void Clipper::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kClipperDrive] != kNoChange) drive_ = row[kClipperDrive];
  if (row[kClipperLevel] != kNoChange) level_ = row[kClipperLevel];
}

bool Clipper::Render(StereoFrame* buffer, int frames) {
  const float gain = ClipperGain(drive_);
  const float t = ByteOver255(level_);
  float* x = reinterpret_cast<float*>(buffer);
  const std::int64_t samples = frames > 0 ? std::int64_t{frames} * 2 : 0;
  for (std::int64_t i = 0; i < samples; ++i) {
    float v = x[i];
    v = static_cast<float>(static_cast<double>(v) * gain);
    // A NaN fails both comparisons and passes through; level 0 silences.
    if (t < v) v = t;
    if (v < -t) v = -t;
    x[i] = v;
  }
  return true;
}

}  // namespace qel
