// Eight parallel feedback combs shared by both channels: each comb takes the
// left and then the right sample of every frame, so its line holds the two
// channels interleaved and the odd-length combs swap them on every pass.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/wide_vectors.h"
#include "engine/columns/reverb_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Reverb : public Unit {
 public:
  static constexpr int kCombCount = 8;
  // Comb lengths in comb steps (two per frame).
  static constexpr std::array<int, kCombCount> kCombLengths = {1116, 1139, 1188, 1211, 1277, 1300, 1356, 1379};

  Reverb(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;
  void UseWideVectors(bool on) override { wide_vectors_ = on && WideVectorsAvailable(); }

 private:
  RowTable rows_;
  // Column bytes, in column order; a parameter no row has set yet reads as 0.
  std::array<std::uint8_t, kReverbColumnCount> parameters_{};
  // Comb lines, zero-filled; each holds exactly its comb's length, since the
  // entries beyond it are never read.
  std::array<std::vector<float>, kCombCount> lines_;
  std::array<int, kCombCount> positions_{};
  // The combs run in 256-bit vectors where the processor has them.
  bool wide_vectors_ = WideVectorsAvailable();
};

}  // namespace qel
