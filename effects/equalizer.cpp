// Equalizer: one ProcessSvf call per band and sample, whichever output the
// band's gain uses, so every filter advances once per sample.
#include "effects/equalizer.h"

namespace qel {
namespace {

// Per band: the filter output a cut blends towards and the one a boost adds.
struct BandModes {
  int cut;
  int boost;
};
// Removing the lows is what a high-pass does, so a low-band cut blends towards that output and a
// boost adds the low-pass; the other two bands pair their outputs the same way.
constexpr BandModes kLowModes{kSvfHighPass, kSvfLowPass};
constexpr BandModes kMidModes{kSvfNotch, kSvfBandPass};
constexpr BandModes kHighModes{kSvfLowPass, kSvfHighPass};

// What one band multiplies by: g for a cut (then scaled by 1/128), the boost
// factor k = (g − 128) / 127 × 20 for a boost.
struct BandGain {
  double cut_gain;
  double boost;
};

// The field of the branch not taken is 0. The split at kUnityGain has to match the one Render uses
// to build `cuts`, or Band would multiply by that 0. Example: g = 192 boosts by 64 / 127 × 20,
// about 10.08.
BandGain GainFor(std::uint8_t g) {
  if (g <= Equalizer::kUnityGain) return {static_cast<double>(g), 0.0};
  return {0.0, EqualizerBoost(g)};
}

template <bool kCut, bool kFused>
[[gnu::always_inline]] inline float Band(StateVariableFilter& filter, float x, const BandModes& modes,
                                         const BandGain& gain) {
  if constexpr (kCut) {
    // With x = 0.5, y = 0.1 and g = 64 the result is 0.1 + 0.4 × 0.5 = 0.3.
    const float y = ProcessSvf<kFused>(filter, x, modes.cut);
    // g × 0.0078125 is g / 128: 128 gives x back, 0 the cut output alone.
    return static_cast<float>(y + (static_cast<double>(x) - y) * gain.cut_gain * 0.0078125);
  } else {
    return static_cast<float>(x + static_cast<double>(ProcessSvf<kFused>(filter, x, modes.boost)) * gain.boost);
  }
}

}  // namespace

Equalizer::Equalizer(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kEqualizerColumnCount, kEqualizerColumnCount) {}

void Equalizer::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  // This relies on the three gain columns being adjacent in low, mid, high order. New gains need
  // no retune, because Render reads them afresh on each call.
  for (int b = 0; b < 3; ++b) {
    if (row[kEqualizerLowGain + b] != kNoChange) gains_[b] = row[kEqualizerLowGain + b];
  }
  // Returns true for any cell that holds a value, even one equal to the stored byte, so such a row
  // still retunes the band.
  auto set = [row](int column, std::uint8_t& parameter) {
    if (row[column] == kNoChange) return false;
    parameter = row[column];
    return true;
  };
  // Both cells of a band are stored before either decides the retune.
  const bool low_frequency = set(kEqualizerLowFrequency, low_frequency_);
  const bool low_resonance = set(kEqualizerLowResonance, low_resonance_);
  const bool mid_frequency = set(kEqualizerMidFrequency, mid_frequency_);
  const bool mid_resonance = set(kEqualizerMidResonance, mid_resonance_);
  const bool high_frequency = set(kEqualizerHighFrequency, high_frequency_);
  const bool high_resonance = set(kEqualizerHighResonance, high_resonance_);
  // The cells were stored in separate statements because || short-circuits: with the calls written
  // here, a new frequency would leave the resonance cell unread.
  const bool low = low_frequency || low_resonance;
  const bool mid = mid_frequency || mid_resonance;
  const bool high = high_frequency || high_resonance;
  if (low) SetSvf(low_, EqualizerLowCutoffHz(low_frequency_), ByteOver255(low_resonance_));
  if (mid) SetSvf(mid_, EqualizerUpperCutoffHz(mid_frequency_), ByteOver255(mid_resonance_));
  if (high) SetSvf(high_, EqualizerUpperCutoffHz(high_frequency_), ByteOver255(high_resonance_));
}

// The cut flags must describe the current gains_, since they select which BandGain field is used.
// `count` is in samples, two per frame.
template <bool kLowCut, bool kMidCut, bool kHighCut, bool kFused>
[[gnu::always_inline]] inline void Equalizer::RenderSamples(float* samples, std::int64_t count) {
  const BandGain low = GainFor(gains_[0]);
  const BandGain mid = GainFor(gains_[1]);
  const BandGain high = GainFor(gains_[2]);
  // The states in locals for the loop: the samples cannot change them.
  StateVariableFilter low_filter = low_;
  StateVariableFilter mid_filter = mid_;
  StateVariableFilter high_filter = high_;
  for (std::int64_t i = 0; i < count; ++i) {
    float x = samples[i];
    x = Band<kLowCut, kFused>(low_filter, x, kLowModes, low);
    x = Band<kMidCut, kFused>(mid_filter, x, kMidModes, mid);
    samples[i] = Band<kHighCut, kFused>(high_filter, x, kHighModes, high);
  }
  // Stored back so that the next call continues from these states.
  low_ = low_filter;
  mid_ = mid_filter;
  high_ = high_filter;
}

// Turns the run-time bits into template arguments, so the sample loop does not test the gains.
template <bool kFused>
[[gnu::always_inline]] inline void Equalizer::RenderCuts(int cuts, float* samples, std::int64_t count) {
  switch (cuts) {
    case 0:
      RenderSamples<false, false, false, kFused>(samples, count);
      break;
    case 1:
      RenderSamples<false, false, true, kFused>(samples, count);
      break;
    case 2:
      RenderSamples<false, true, false, kFused>(samples, count);
      break;
    case 3:
      RenderSamples<false, true, true, kFused>(samples, count);
      break;
    case 4:
      RenderSamples<true, false, false, kFused>(samples, count);
      break;
    case 5:
      RenderSamples<true, false, true, kFused>(samples, count);
      break;
    case 6:
      RenderSamples<true, true, false, kFused>(samples, count);
      break;
    // Render builds `cuts` from three bits, so only 7 arrives here.
    default:
      RenderSamples<true, true, true, kFused>(samples, count);
      break;
  }
}

#if QEL_HAS_WIDE_VECTORS
// The always_inline bodies are compiled into this function and so take on its vector target. Call
// it only when wide_vectors_ is set, which requires WideVectorsAvailable().
QEL_WIDE_VECTOR_TARGET void Equalizer::RenderCutsWide(int cuts, float* samples, std::int64_t count) {
  RenderCuts<true>(cuts, samples, count);
}
#endif

bool Equalizer::Render(StereoFrame* buffer, int frames) {
  float* samples = reinterpret_cast<float*>(buffer);
  // Widened before doubling, as 2^30 frames would overflow an int; a negative count becomes 0.
  const std::int64_t count = frames > 0 ? std::int64_t{frames} * 2 : 0;
  // Gains 128, 200, 0 give 4 | 0 | 1 = 5: low and high cut, mid boosts.
  const int cuts =
      (gains_[0] <= kUnityGain ? 4 : 0) | (gains_[1] <= kUnityGain ? 2 : 0) | (gains_[2] <= kUnityGain ? 1 : 0);
#if QEL_HAS_WIDE_VECTORS
  if (wide_vectors_) {
    RenderCutsWide(cuts, samples, count);
    return true;
  }
#endif
  RenderCuts<false>(cuts, samples, count);
  return true;
}

}  // namespace qel
