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

namespace {

// The frames through one mode's output, with both filters' states in locals
// for the loop (the buffer cannot change them).
template <int kMode, bool kFused>
[[gnu::always_inline]] inline void RenderMode(StateVariableFilter& left, StateVariableFilter& right,
                                              StereoFrame* buffer, int frames) {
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
