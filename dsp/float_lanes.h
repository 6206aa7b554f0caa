// Four float lanes and their four double widenings in the compiler's generic
// vectors, for block loops whose lanes are independent samples: each lane
// goes through exactly the IEEE operations of the scalar code (widen, the
// double steps, round to float), so a lane gives the scalar bits. On SSE2 or
// NEON a Doubles4 is two registers.
//
// A float sum, difference or product taken in double and rounded to float
// is the float operation itself (a double holds more than twice a float's
// digits, so the second rounding never differs): such steps run on the
// float lanes directly, as the compiler already does for scalars.
#pragma once

#include <cstdint>

#include "dsp/wide_vectors.h"

#if QEL_HAS_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace qel::lanes {

using Floats4 = float __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
// The bits of four floats, and a comparison's lanes (all ones or all zeros).
using Bits4 = std::uint32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Floats4 Load(const float* p) {
  Floats4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Doubles4 Load(const double* p) {
  Doubles4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void Store(float* p, Floats4 v) { __builtin_memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline void Store(double* p, Doubles4 v) { __builtin_memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Doubles4 Widen(Floats4 v) { return __builtin_convertvector(v, Doubles4); }

// Widen in code compiled in two forms (dsp/wide_vectors.h). The compiler's
// generic conversion takes the halves apart; the wide form (kWide) converts
// all four in one instruction, through a function of that target, which the
// wide callers inline.
#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET inline Doubles4 WidenOnWideVectors(Floats4 v) {
  return reinterpret_cast<Doubles4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
}
#endif

template <bool kWide>
[[gnu::always_inline]] inline Doubles4 WidenFor(Floats4 v) {
#if QEL_HAS_WIDE_VECTORS
  if constexpr (kWide) return WidenOnWideVectors(v);
#endif
  return Widen(v);
}

// Each lane truncated toward zero, the sign of a zero kept (std::trunc in
// lanes), in code compiled in two forms: `generic` is the caller's own form
// for the baseline, the wide form is the one rounding instruction.
#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET inline Floats4 TruncOnWideVectors(Floats4 v) {
  return reinterpret_cast<Floats4>(_mm_round_ps(reinterpret_cast<__m128>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
#endif

// Each lane rounded to the nearest float, as static_cast<float> rounds it.
[[gnu::always_inline]] inline Floats4 Narrow(Doubles4 v) { return __builtin_convertvector(v, Floats4); }

// v in every lane, the sign of a zero kept.
[[gnu::always_inline]] inline Doubles4 Splat(double v) { return Doubles4{v, v, v, v}; }
[[gnu::always_inline]] inline Floats4 Splat(float v) { return Floats4{v, v, v, v}; }

}  // namespace qel::lanes
