// Folder: gain, then a fold about ±L whose depth the fold amount sets.
#include "effects/folder.h"

#include <cmath>

namespace qel {
namespace {

// 2.55 as a float (2.5499999523162842): the drive divisor.
constexpr float kDriveDivisor = 2.55f;

}  // namespace

Folder::Folder(int row_count, const std::uint8_t* cells) : rows_(cells, row_count, kColumnCount, kColumnCount) {}

void Folder::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kDrive] != kNoChange) drive_ = row[kDrive];
  if (row[kFoldLevel] != kNoChange) fold_level_ = row[kFoldLevel];
  if (row[kFoldAmount] != kNoChange) fold_amount_ = row[kFoldAmount];
}

bool Folder::Render(StereoFrame* buffer, int frames, float scale) {
  const float gain = static_cast<float>(drive_ / static_cast<double>(kDriveDivisor) + 1.0);
  const float level = static_cast<float>(fold_level_ / 255.0);
  const float amount = static_cast<float>(fold_amount_ / 255.0);
  // Fold level 0 is left to IEEE arithmetic: fmod by 0 gives NaN for every
  // sample beyond ±0, which the 16-bit conversion turns into 0.
  const double period = 2.0 * level;
  const double s = scale;
  float* x = reinterpret_cast<float*>(buffer);
  const std::int64_t samples = frames > 0 ? std::int64_t{frames} * 2 : 0;
  for (std::int64_t i = 0; i < samples; ++i) {
    float v = static_cast<float>(x[i] / s);
    v = static_cast<float>(static_cast<double>(v) * gain);
    if (v > level) {
      const float u = static_cast<float>((static_cast<double>(v) - level) * amount);
      float m = static_cast<float>(std::fmod(static_cast<double>(u), period));
      m = static_cast<float>(static_cast<double>(m) * amount);
      v = static_cast<float>(std::fabs(static_cast<double>(level) - m));
    } else if (v < -level) {
      const float u = static_cast<float>((-static_cast<double>(v) - level) * amount);
      float m = static_cast<float>(std::fmod(static_cast<double>(u), period));
      m = static_cast<float>(static_cast<double>(m) * amount);
      v = static_cast<float>(-std::fabs(static_cast<double>(level) - m));
    }
    x[i] = static_cast<float>(v * s);
  }
  return true;
}

}  // namespace qel
