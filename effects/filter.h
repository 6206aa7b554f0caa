// Stereo state-variable filter: one filter per channel, sharing one
// coefficient and damping, with the output chosen by mode.
#pragma once

#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "dsp/wide_vectors.h"
#include "engine/columns/filter_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Filter : public Unit {
 public:
  Filter(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;
  void UseWideVectors(bool on) override { wide_vectors_ = on && WideVectorsAvailable(); }

 private:
  RowTable rows_;
  // Column bytes; a parameter no row has set yet reads as 0.
  std::uint8_t mode_ = 0;
  std::uint8_t cutoff_ = 0;
  std::uint8_t resonance_ = 0;
  // Left and right filters; the right one always holds the left one's
  // coefficient and damping. Until a row sets the cutoff or resonance both
  // are 0 (the filter struct's own zeros); the unset mode is 0 as well, so
  // the unit passes its input through until then.
  StateVariableFilter left_;
  StateVariableFilter right_;
  // The filters' steps fuse their exact multiply-adds (the same bits).
  bool wide_vectors_ = WideVectorsAvailable();
};

}  // namespace qel
