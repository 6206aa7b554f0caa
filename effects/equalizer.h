// Three-band equalizer: low, mid and high state-variable filters in series,
// each band cut (blended towards the output without it) or boosted (its own
// output added up to about twenty times). Left and right samples pass
// through the same three filters in buffer order.
#pragma once

#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "dsp/wide_vectors.h"
#include "engine/columns/equalizer_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Equalizer : public Unit {
 public:
  // Gain bytes up to this one cut; above it they boost.
  static constexpr std::uint8_t kUnityGain = kEqualizerUnityGain;

  Equalizer(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

  void UseWideVectors(bool on) override { wide_vectors_ = on && WideVectorsAvailable(); }

 private:
  template <bool kLowCut, bool kMidCut, bool kHighCut, bool kFused>
  void RenderSamples(float* samples, std::int64_t count);
  // `cuts`: bit 2 the low band cuts, bit 1 the mid, bit 0 the high.
  template <bool kFused>
  void RenderCuts(int cuts, float* samples, std::int64_t count);
#if QEL_HAS_WIDE_VECTORS
  QEL_WIDE_VECTOR_TARGET void RenderCutsWide(int cuts, float* samples, std::int64_t count);
#endif

  RowTable rows_;
  // Column bytes, in column order; a parameter no row has set yet reads as 0.
  std::uint8_t gains_[3] = {};
  std::uint8_t low_frequency_ = 0;
  std::uint8_t low_resonance_ = 0;
  std::uint8_t mid_frequency_ = 0;
  std::uint8_t mid_resonance_ = 0;
  std::uint8_t high_frequency_ = 0;
  std::uint8_t high_resonance_ = 0;
  // The three bands, in series. Until a row sets a band's frequency or
  // resonance its coefficient and damping are 0 (the filter struct's own
  // zeros): with both at 0 the states only creep by the offset, so an unset
  // band, whose unset gain of 0 is a full cut, lets next to nothing through.
  StateVariableFilter low_;
  StateVariableFilter mid_;
  StateVariableFilter high_;
  // The filters' steps fuse their exact multiply-adds (the same bits).
  bool wide_vectors_ = WideVectorsAvailable();
};

}  // namespace qel
