// Code that runs on four lanes of doubles (the exact sine's lanes, the unison
// voice's copies) is compiled twice where the processor may have 256-bit
// vectors: once for the build's baseline and once for AVX2, chosen at run
// time. Both give the same bits: the lanes use only + − × ÷, comparisons and
// conversions, which round the same in every width (the build keeps
// multiply-add fusion off). The one exception is written out where it acts:
// the exact sine's estimate fuses its multiply-adds in the wide form, which
// narrows only the estimate, never the float it settles on.
//
// GCC only: clang refuses a 256-bit vector passed from an AVX2 function to an
// inline helper compiled without AVX2 even when the helper is inlined, so a
// clang build runs the baseline form alone.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QEL_HAS_WIDE_VECTORS 1
#define QEL_WIDE_VECTOR_TARGET [[gnu::target("avx2,fma")]]
#else
#define QEL_HAS_WIDE_VECTORS 0
#define QEL_WIDE_VECTOR_TARGET
#endif

namespace qel {

// a × b + c where a and b are floats widened to double: their product is
// exact in double, so the fused step (one rounding) gives the bits of the
// product and sum rounded apart. kFused in code compiled for the wide form,
// which has the instruction.
template <bool kFused>
[[gnu::always_inline]] inline double FloatProductPlus(double a, double b, double c) {
  if constexpr (kFused) return __builtin_fma(a, b, c);
  return a * b + c;
}

// True when this processor runs the AVX2 forms (with fused multiply-add).
inline bool WideVectorsAvailable() {
#if QEL_HAS_WIDE_VECTORS
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace qel
