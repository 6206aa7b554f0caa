// Folder: gain, then a fold about ±L whose depth the fold amount sets.
#include "effects/folder.h"

#include <cmath>

namespace qel {
Folder::Folder(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kFolderColumnCount, kFolderColumnCount) {}

void Folder::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  if (row[kFolderDrive] != kNoChange) drive_ = row[kFolderDrive];
  if (row[kFolderFoldLevel] != kNoChange) fold_level_ = row[kFolderFoldLevel];
  if (row[kFolderFoldAmount] != kNoChange) fold_amount_ = row[kFolderFoldAmount];
}

bool Folder::Render(StereoFrame* buffer, int frames) {
  const float gain = FolderGain(drive_);
  const float level = ByteOver255(fold_level_);
  const float amount = ByteOver255(fold_amount_);
  // Fold level 0 is left to IEEE arithmetic: fmod by 0 gives NaN for every
  // sample beyond ±0, which the 16-bit conversion turns into 0.
  const double period = 2.0 * level;
  float* x = reinterpret_cast<float*>(buffer);
  const std::int64_t samples = frames > 0 ? std::int64_t{frames} * 2 : 0;
  for (std::int64_t i = 0; i < samples; ++i) {
    float v = x[i];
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
    x[i] = v;
  }
  return true;
}

}  // namespace qel
