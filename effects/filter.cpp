// Filter: retunes only in rows that change cutoff or resonance; the states
// carry on across retuning and mode changes.
#include "effects/filter.h"

#include <bit>
#include <cstdint>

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

namespace {

// The frames through one mode's output, with both filters' states in locals
// for the loop (the buffer cannot change them).
bool Silent(const StereoFrame* buffer, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (buffer[i].left != 0.0f || buffer[i].right != 0.0f) return false;
  }
  return true;
}

// The filter's states, bit for bit.
bool SameStates(const StateVariableFilter& a, const StateVariableFilter& b) {
  return std::bit_cast<std::uint32_t>(a.low) == std::bit_cast<std::uint32_t>(b.low) &&
         std::bit_cast<std::uint32_t>(a.high) == std::bit_cast<std::uint32_t>(b.high) &&
         std::bit_cast<std::uint32_t>(a.band) == std::bit_cast<std::uint32_t>(b.band) &&
         std::bit_cast<std::uint32_t>(a.notch) == std::bit_cast<std::uint32_t>(b.notch);
}

// One channel of a silent row (every sample ±0.0, which the filter takes
// alike). The steps depend on the states alone, so once a step leaves them
// as they were, every later one does too and gives the same output: the
// rest of the row is that output. A filter falls still like this a little
// after its input stops.
template <int kMode, bool kFused>
[[gnu::always_inline]] inline void RenderSilentChannel(StateVariableFilter& filter, float* samples, int frames) {
  StateVariableFilter f = filter;
  for (int i = 0; i < frames; ++i) {
    const StateVariableFilter before = f;
    const float y = ProcessSvf<kFused>(f, 0.0f, kMode);
    samples[2 * i] = y;
    if (SameStates(before, f)) {
      for (int k = i + 1; k < frames; ++k) samples[2 * k] = y;
      break;
    }
  }
  filter = f;
}

template <int kMode, bool kFused>
[[gnu::always_inline]] inline void RenderMode(StateVariableFilter& left, StateVariableFilter& right,
                                              StereoFrame* buffer, int frames) {
  if (Silent(buffer, frames)) {
    RenderSilentChannel<kMode, kFused>(left, &buffer[0].left, frames);
    RenderSilentChannel<kMode, kFused>(right, &buffer[0].right, frames);
    return;
  }
  StateVariableFilter l = left;
  StateVariableFilter r = right;
  for (int i = 0; i < frames; ++i) {
    buffer[i].left = ProcessSvf<kFused>(l, buffer[i].left, kMode);
    buffer[i].right = ProcessSvf<kFused>(r, buffer[i].right, kMode);
  }
  left = l;
  right = r;
}

template <bool kFused>
[[gnu::always_inline]] inline void RenderModes(int mode, StateVariableFilter& left, StateVariableFilter& right,
                                               StereoFrame* buffer, int frames) {
  switch (mode) {
    case kSvfLowPass:
      RenderMode<kSvfLowPass, kFused>(left, right, buffer, frames);
      break;
    case kSvfHighPass:
      RenderMode<kSvfHighPass, kFused>(left, right, buffer, frames);
      break;
    case kSvfBandPass:
      RenderMode<kSvfBandPass, kFused>(left, right, buffer, frames);
      break;
    case kSvfNotch:
      RenderMode<kSvfNotch, kFused>(left, right, buffer, frames);
      break;
    case kSvfConstant:
      RenderMode<kSvfConstant, kFused>(left, right, buffer, frames);
      break;
    default:
      // Mode 0 and modes 6..254, which have no output of their own: ProcessSvf
      // passes every sample through and leaves the states frozen.
      break;
  }
}

#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET void RenderModesWide(int mode, StateVariableFilter& left, StateVariableFilter& right,
                                            StereoFrame* buffer, int frames) {
  RenderModes<true>(mode, left, right, buffer, frames);
}
#endif

}  // namespace

bool Filter::Render(StereoFrame* buffer, int frames) {
#if QEL_HAS_WIDE_VECTORS
  if (wide_vectors_) {
    RenderModesWide(mode_, left_, right_, buffer, frames);
    return true;
  }
#endif
  RenderModes<false>(mode_, left_, right_, buffer, frames);
  return true;
}

}  // namespace qel
