// Sine, cosine and powers in plain double arithmetic (+ − × ÷), so that every
// machine and compiler computes the same floats.
//
// Each function returns the float its callers keep: the exact value rounded
// to the nearest double, then that double rounded to the nearest float. A
// fast estimate in double precision carries an error bound; when the bound
// leaves the float rounding in doubt (for the sine and cosine about once in
// 2^19 calls, for the powers a few times in 10^8) the value is
// computed again in double-double arithmetic, to about 100 bits.
//
// The sine and cosine are written as one straight-line kernel without data
// dependent branches, so four lanes can run side by side: Sin4 and SinCos4
// are those lanes, in a shorter form of the same estimate whose bound still
// holds, and give the same floats.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/wide_vectors.h"

#if QEL_HAS_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace qel {

struct SinCosPair {
  float sin = 0.0f;
  float cos = 0.0f;
};

float Sin(double x);
float Cos(double x);
SinCosPair SinCos(double x);
// kWide: the form for code compiled for 256-bit vectors
// (dsp/wide_vectors.h), the same floats.
template <bool kWide = false>
void Sin4(const double x[4], float out[4]);
template <bool kWide = false>
void SinCos4(const double x[4], SinCosPair out[4]);

// 2^x.
float Exp2(double x);
// 1.0594631433486938^x: the semitone ratio 2^(1/12) as a float, raised to x.
float SemitonePow(double x);
// base^exponent with the C library's special cases (a zero, an infinity, a
// NaN, a negative base with an integer exponent).
float Pow(double base, double exponent);
// The same rounded to double only, for values kept as doubles (a gain from
// decibels); computed in double-double throughout.
double PowDouble(double base, double exponent);

namespace exact_math_detail {

// π/2 in three parts: the first two have 27 significant bits, so n × part
// is exact for |n| < 2^26; the third holds the next 53 bits.
inline constexpr double kPio2Part1 = 0x1.921fb54000000p+0;
inline constexpr double kPio2Part2 = 0x1.10b4610000000p-30;
inline constexpr double kPio2Part3 = 0x1.a62633145c06ep-58;
inline constexpr double kInvPio2 = 0x1.45f306dc9c883p-1;  // 2/π
// Adding and subtracting 1.5 × 2^52 rounds a double below 2^51 to an integer.
inline constexpr double kRoundShift = 0x1.8p52;
// The fast reduction's range: |x × 2/π| below 2^26.
inline constexpr double kFastQuadrantLimit = 0x1p26;

// Taylor coefficients 1/k!, rounded to double. The series stop at r^13 and
// r^14: on |r| <= π/4 (and a hair beyond, from the reduction) the first
// omitted terms, r^15/15! and r^16/16!, are below 2^-44.9 of sin r and
// 2^-49.3 of cos r (|sin r| >= 0.9003 |r|, cos r >= 0.7071). A float needs
// 24 bits, so the shorter series leaves the rounding in doubt only about
// once in 2^19 calls, and shortens the chain of dependent operations.
inline constexpr double kSin3 = -1.0 / 6.0;
inline constexpr double kSin5 = 1.0 / 120.0;
inline constexpr double kSin7 = -1.0 / 5040.0;
inline constexpr double kSin9 = 1.0 / 362880.0;
inline constexpr double kSin11 = -1.0 / 39916800.0;
inline constexpr double kSin13 = 1.0 / 6227020800.0;
inline constexpr double kCos4 = 1.0 / 24.0;
inline constexpr double kCos6 = -1.0 / 720.0;
inline constexpr double kCos8 = 1.0 / 40320.0;
inline constexpr double kCos10 = -1.0 / 3628800.0;
inline constexpr double kCos12 = 1.0 / 479001600.0;
inline constexpr double kCos14 = -1.0 / 87178291200.0;
// The bound on the estimate's distance from the exact value, relative to
// the estimate: the omitted terms (2^-44.9) plus the rounding errors of the
// evaluation (below 2^-51), with room to spare.
inline constexpr double kEstimateRelativeError = 0x1p-44;

// The estimate of sin x and cos x, each with a bound on its distance from
// the exact value, and whether x lay in the fast reduction's range.
struct SinCosEstimate {
  double sin;
  double cos;
  double sin_error;
  double cos_error;
  bool in_range;
};

// sin and cos of x = quadrant × π/2 + r + r_lo, |r| <= π/4 (about), with
// the bounds for a reduction that is off by at most `reduction_error`.
[[gnu::always_inline]] inline SinCosEstimate EstimateReduced(double x, double r, double r_lo, std::int64_t quadrant,
                                                             double reduction_error) {
  const double z = r * r;
  const double sin_poly = kSin3 + z * (kSin5 + z * (kSin7 + z * (kSin9 + z * (kSin11 + z * kSin13))));
  const double cos_poly = kCos4 + z * (kCos6 + z * (kCos8 + z * (kCos10 + z * (kCos12 + z * kCos14))));
  const double sin_r = r + (r * z * sin_poly + r_lo);
  const double cos_r = (1.0 - 0.5 * z) + (z * z * cos_poly - r * r_lo);

  // sin(x) is ±sin r or ±cos r by quadrant, and cos(x) the other one.
  const bool odd = (quadrant & 1) != 0;
  const double sin_sign = (quadrant & 2) != 0 ? -1.0 : 1.0;
  const double cos_sign = ((quadrant + 1) & 2) != 0 ? -1.0 : 1.0;
  SinCosEstimate e;
  // sin(±0) is ±0.
  e.sin = x == 0.0 ? x : sin_sign * (odd ? cos_r : sin_r);
  e.cos = cos_sign * (odd ? sin_r : cos_r);
  // The bounds are never 0, so the check below also holds near 0.
  const double absolute = reduction_error + 0x1p-1000;
  e.sin_error = std::fabs(e.sin) * kEstimateRelativeError + absolute;
  e.cos_error = std::fabs(e.cos) * kEstimateRelativeError + absolute;
  e.in_range = true;
  return e;
}

// Always inlined: called out of line, its result goes through memory.
[[gnu::always_inline]] inline SinCosEstimate EstimateSinCos(double x) {
  const double k = x * kInvPio2;
  // False for NaN and the infinities too; those lanes compute with 0.
  const bool in_range = std::fabs(k) < kFastQuadrantLimit;
  const double xr = in_range ? x : 0.0;
  const double n = ((in_range ? k : 0.0) + kRoundShift) - kRoundShift;
  // r = x − n × π/2: the first difference is exact (n × part 1 is, and lies
  // within a factor 2 of x), the second is kept as a sum of two doubles.
  const double a = xr - n * kPio2Part1;
  const double b = n * kPio2Part2;
  const double s = a - b;
  const double s_b = s - a;
  const double s_err = (a - (s - s_b)) + (-b - s_b);
  const double t = s_err - n * kPio2Part3;
  const double r = s + t;
  const double r_b = r - s;
  const double r_lo = (s - (r - r_b)) + (t - r_b);
  // The parts of π/2 miss it by less than |n| × 2^-105 in r.
  SinCosEstimate e = EstimateReduced(x, r, r_lo, static_cast<std::int64_t>(n), std::fabs(n) * 0x1p-104);
  e.in_range = in_range;
  return e;
}

// True when every value within `error` of `v` rounds to the same float: then
// so does the exact value rounded to double, and `*out` is that float.
inline bool RoundsSurely(double v, double error, float* out) {
  const float low = static_cast<float>(v - error);
  const float high = static_cast<float>(v + error);
  // v itself, not `low`: a zero's sign is v's.
  *out = static_cast<float>(v);
  return low == high;
}

// The double-double evaluations, for the cases the estimate leaves open and
// for arguments beyond its range; any finite or non-finite x.
float SinSlow(double x);
float CosSlow(double x);

}  // namespace exact_math_detail

inline float Sin(double x) {
  const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateSinCos(x);
  float result;
  if (exact_math_detail::RoundsSurely(e.sin, e.sin_error, &result) && e.in_range) return result;
  return exact_math_detail::SinSlow(x);
}

inline float Cos(double x) {
  const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateSinCos(x);
  float result;
  if (exact_math_detail::RoundsSurely(e.cos, e.cos_error, &result) && e.in_range) return result;
  return exact_math_detail::CosSlow(x);
}

inline SinCosPair SinCos(double x) {
  const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateSinCos(x);
  SinCosPair p;
  if (!(exact_math_detail::RoundsSurely(e.sin, e.sin_error, &p.sin) && e.in_range)) {
    p.sin = exact_math_detail::SinSlow(x);
  }
  if (!(exact_math_detail::RoundsSurely(e.cos, e.cos_error, &p.cos) && e.in_range)) {
    p.cos = exact_math_detail::CosSlow(x);
  }
  return p;
}

namespace exact_math_detail {

// Four lanes of EstimateSinCos and RoundsSurely in the compiler's generic
// vectors (two SSE2 or NEON registers per value): the scalar steps but for
// the reduction's low part and, in the wide form, fused multiply-adds (both
// explained where they act), so each lane gives the scalar float. A lane's
// `sure_*` is all ones when its float is settled, else 0 (then the slow form
// decides).
using Double4 = double __attribute__((vector_size(32)));
using Int4 = std::int64_t __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Int4x32 = std::int32_t __attribute__((vector_size(16)));

struct SinCosEstimate4 {
  Float4 sin;
  Float4 cos;
  Int4x32 sure_sin;
  Int4x32 sure_cos;
};

// mask ? a : b for masks of all ones or all zeros.
[[gnu::always_inline]] inline Double4 Select4(Int4 mask, Double4 a, Double4 b) {
  return reinterpret_cast<Double4>((mask & reinterpret_cast<Int4>(a)) | (~mask & reinterpret_cast<Int4>(b)));
}

[[gnu::always_inline]] inline Double4 Abs4(Double4 v) {
  return reinterpret_cast<Double4>(reinterpret_cast<Int4>(v) & (Int4{} + 0x7FFFFFFFFFFFFFFF));
}

[[gnu::always_inline]] inline Double4 Splat4(double v) { return Double4{} + v; }

// a × b + c. The wide form (kWide) fuses it, rounding once; the baseline
// rounds the product and the sum. Only the estimate below uses it, in its
// polynomials and bounds, where a fused step is at least as close to the
// exact value: the bound holds either way, so a lane the bound settles gets
// the same float in both forms, and a lane it leaves open takes the slow
// form in both.
#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET inline Double4 FusedMulAdd4(Double4 a, Double4 b, Double4 c) {
  return reinterpret_cast<Double4>(
      _mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
#endif

template <bool kWide>
[[gnu::always_inline]] inline Double4 MulAdd4(Double4 a, Double4 b, Double4 c) {
#if QEL_HAS_WIDE_VECTORS
  if constexpr (kWide) return FusedMulAdd4(a, b, c);
#endif
  return a * b + c;
}

template <bool kWide = false>
[[gnu::always_inline]] inline SinCosEstimate4 EstimateSinCos4(Double4 x) {
  const Double4 zero = Splat4(0.0);
  const Double4 k = x * kInvPio2;
  const Int4 in_range = Abs4(k) < kFastQuadrantLimit;
  const Double4 xr = Select4(in_range, x, zero);
  const Double4 shifted = Select4(in_range, k, zero) + kRoundShift;
  const Double4 n = shifted - kRoundShift;
  // shifted is 1.5 × 2^52 + n exactly: its low mantissa bits are n modulo
  // 2^51, which keeps the two quadrant bits of the scalar int64 conversion.
  const Int4 quadrant = reinterpret_cast<Int4>(shifted);
  // The lanes keep r in one double, where the scalar form keeps a second
  // one for its low bits. a and b are exact; the three roundings after them
  // are off by at most 2^-52 of r plus 3 × 2^-53 of |n × part 3| (below
  // |n| × 2^-109), which the reduction's own allowance of |n| × 2^-104
  // covers. 2^-52 of r moves the sine and cosine by at most 2^-51.8 of their
  // size: with the omitted terms (2^-44.9) and the evaluation's roundings
  // (below 2^-51) that stays within the estimate's bound (2^-44). So a lane
  // the bound settles gets the float the scalar form gives, and a lane it
  // leaves open takes the slow form.
  const Double4 a = xr - n * kPio2Part1;
  const Double4 b = n * kPio2Part2;
  const Double4 r = (a - b) - n * kPio2Part3;
  const Double4 reduction_error = Abs4(n) * 0x1p-104;

  const Double4 z = r * r;
  Double4 sin_poly = MulAdd4<kWide>(z, Splat4(kSin13), Splat4(kSin11));
  sin_poly = MulAdd4<kWide>(z, sin_poly, Splat4(kSin9));
  sin_poly = MulAdd4<kWide>(z, sin_poly, Splat4(kSin7));
  sin_poly = MulAdd4<kWide>(z, sin_poly, Splat4(kSin5));
  sin_poly = MulAdd4<kWide>(z, sin_poly, Splat4(kSin3));
  Double4 cos_poly = MulAdd4<kWide>(z, Splat4(kCos14), Splat4(kCos12));
  cos_poly = MulAdd4<kWide>(z, cos_poly, Splat4(kCos10));
  cos_poly = MulAdd4<kWide>(z, cos_poly, Splat4(kCos8));
  cos_poly = MulAdd4<kWide>(z, cos_poly, Splat4(kCos6));
  cos_poly = MulAdd4<kWide>(z, cos_poly, Splat4(kCos4));
  const Double4 sin_r = MulAdd4<kWide>(r * z, sin_poly, r);
  const Double4 cos_r = MulAdd4<kWide>(z * z, cos_poly, 1.0 - 0.5 * z);

  const Int4 odd = (quadrant & 1) != 0;
  const Double4 plus = Splat4(1.0);
  const Double4 minus = Splat4(-1.0);
  const Double4 sin_sign = Select4((quadrant & 2) != 0, minus, plus);
  const Double4 cos_sign = Select4(((quadrant + 1) & 2) != 0, minus, plus);
  const Double4 sin_v = Select4(x == 0.0, x, sin_sign * Select4(odd, cos_r, sin_r));
  const Double4 cos_v = cos_sign * Select4(odd, sin_r, cos_r);
  const Double4 absolute = reduction_error + 0x1p-1000;
  const Double4 sin_error = MulAdd4<kWide>(Abs4(sin_v), Splat4(kEstimateRelativeError), absolute);
  const Double4 cos_error = MulAdd4<kWide>(Abs4(cos_v), Splat4(kEstimateRelativeError), absolute);

  const Int4x32 in_range32 = __builtin_convertvector(in_range, Int4x32);
  SinCosEstimate4 e;
  e.sin = __builtin_convertvector(sin_v, Float4);
  e.cos = __builtin_convertvector(cos_v, Float4);
  e.sure_sin =
      (__builtin_convertvector(sin_v - sin_error, Float4) == __builtin_convertvector(sin_v + sin_error, Float4)) &
      in_range32;
  e.sure_cos =
      (__builtin_convertvector(cos_v - cos_error, Float4) == __builtin_convertvector(cos_v + cos_error, Float4)) &
      in_range32;
  return e;
}

// True when every lane of `sure` is all ones: one test instead of four.
[[gnu::always_inline]] inline bool AllSure4(Int4x32 sure) {
  std::uint64_t halves[2];
  __builtin_memcpy(halves, &sure, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

[[gnu::always_inline]] inline Double4 Load4(const double x[4]) {
  Double4 v;
  __builtin_memcpy(&v, x, sizeof v);
  return v;
}

}  // namespace exact_math_detail

// The four lanes first, without a branch; then the rare lanes whose
// rounding is in doubt, one by one. kWide: the form for code compiled for
// 256-bit vectors (dsp/wide_vectors.h), the same floats.
template <bool kWide = false>
[[gnu::always_inline]] inline exact_math_detail::Float4 Sin4(exact_math_detail::Double4 x) {
  const exact_math_detail::SinCosEstimate4 e = exact_math_detail::EstimateSinCos4<kWide>(x);
  exact_math_detail::Float4 out = e.sin;
  if (exact_math_detail::AllSure4(e.sure_sin)) [[likely]]
    return out;
  for (int i = 0; i < 4; ++i) {
    if (e.sure_sin[i] == 0) out[i] = exact_math_detail::SinSlow(x[i]);
  }
  return out;
}

struct SinCos4Lanes {
  exact_math_detail::Float4 sin;
  exact_math_detail::Float4 cos;
};

template <bool kWide = false>
[[gnu::always_inline]] inline SinCos4Lanes SinCos4(exact_math_detail::Double4 x) {
  const exact_math_detail::SinCosEstimate4 e = exact_math_detail::EstimateSinCos4<kWide>(x);
  SinCos4Lanes out{e.sin, e.cos};
  if (exact_math_detail::AllSure4(e.sure_sin & e.sure_cos)) [[likely]]
    return out;
  for (int i = 0; i < 4; ++i) {
    if (e.sure_sin[i] == 0) out.sin[i] = exact_math_detail::SinSlow(x[i]);
    if (e.sure_cos[i] == 0) out.cos[i] = exact_math_detail::CosSlow(x[i]);
  }
  return out;
}

template <bool kWide>
[[gnu::always_inline]] inline void Sin4(const double x[4], float out[4]) {
  const exact_math_detail::Float4 v = Sin4<kWide>(exact_math_detail::Load4(x));
  for (int i = 0; i < 4; ++i) out[i] = v[i];
}

template <bool kWide>
[[gnu::always_inline]] inline void SinCos4(const double x[4], SinCosPair out[4]) {
  const SinCos4Lanes v = SinCos4<kWide>(exact_math_detail::Load4(x));
  for (int i = 0; i < 4; ++i) {
    out[i].sin = v.sin[i];
    out[i].cos = v.cos[i];
  }
}

// The same in the wide form, where the processor has it (else the baseline).
void Sin4OnWideVectors(const double x[4], float out[4]);
void SinCos4OnWideVectors(const double x[4], SinCosPair out[4]);

}  // namespace qel
