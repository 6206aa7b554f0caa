// Compressor: magnitude above the threshold divided by the ratio, sign kept,
// times the make-up gain.
#include "effects/compressor.h"

#include <cmath>

namespace qel {

Compressor::Compressor(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kCompressorColumnCount, kCompressorColumnCount) {}

void Compressor::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kCompressorThreshold] != kNoChange) threshold_ = row[kCompressorThreshold];
  if (row[kCompressorRatio] != kNoChange) ratio_ = row[kCompressorRatio];
  if (row[kCompressorGain] != kNoChange) gain_ = row[kCompressorGain];
}

bool Compressor::Render(StereoFrame* buffer, int frames) {
  const float t = ByteOver255(threshold_);
  // Ratio 0 is left to IEEE arithmetic: a magnitude above the threshold
  // becomes +inf (times a gain of 0: NaN); the 16-bit conversion turns those
  // into full scale and 0. No integer conversion happens here.
  const double ratio = ratio_;
  const float g = CompressorGain(gain_);
  float* x = reinterpret_cast<float*>(buffer);
  const std::int64_t samples = frames > 0 ? std::int64_t{frames} * 2 : 0;
  for (std::int64_t i = 0; i < samples; ++i) {
    const float v = x[i];
    float a = std::fabs(v);
    if (t < a) a = static_cast<float>((static_cast<double>(a) - t) / ratio + t);
    // Zero and NaN count as positive.
    const double sign = v < 0.0f ? -1.0 : 1.0;
    const float y = static_cast<float>(static_cast<double>(a) * g * sign);
    x[i] = y;
  }
  return true;
}

}  // namespace qel
