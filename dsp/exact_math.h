// Sine, cosine and powers in plain double arithmetic (+ − × ÷), so that every
// machine and compiler computes the same floats.
//
// Each function returns the float its callers keep: the exact value rounded
// to the nearest double, then that double rounded to the nearest float. A
// fast estimate in double precision carries an error bound; when the bound
// leaves the float rounding in doubt (a few times in 10^8) the value is
// computed again in double-double arithmetic, to about 100 bits.
//
// The sine and cosine are written as one straight-line kernel without data
// dependent branches, so four lanes can run side by side: Sin4 and SinCos4
// are those lanes, with the same operations in the same order as the scalar
// form, and give the same bits.
#pragma once

#include <cmath>
#include <cstdint>

namespace qel {

struct SinCosPair {
  float sin = 0.0f;
  float cos = 0.0f;
};

float Sin(double x);
float Cos(double x);
SinCosPair SinCos(double x);
void Sin4(const double x[4], float out[4]);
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

// Taylor coefficients 1/k!, rounded to double. On |r| <= π/4 the first
// omitted terms, r^19/19! and r^20/20!, are below 2^-62 of the result.
inline constexpr double kSin3 = -1.0 / 6.0;
inline constexpr double kSin5 = 1.0 / 120.0;
inline constexpr double kSin7 = -1.0 / 5040.0;
inline constexpr double kSin9 = 1.0 / 362880.0;
inline constexpr double kSin11 = -1.0 / 39916800.0;
inline constexpr double kSin13 = 1.0 / 6227020800.0;
inline constexpr double kSin15 = -1.0 / 1307674368000.0;
inline constexpr double kSin17 = 1.0 / 355687428096000.0;
inline constexpr double kCos4 = 1.0 / 24.0;
inline constexpr double kCos6 = -1.0 / 720.0;
inline constexpr double kCos8 = 1.0 / 40320.0;
inline constexpr double kCos10 = -1.0 / 3628800.0;
inline constexpr double kCos12 = 1.0 / 479001600.0;
inline constexpr double kCos14 = -1.0 / 87178291200.0;
inline constexpr double kCos16 = 1.0 / 20922789888000.0;
inline constexpr double kCos18 = -1.0 / 6402373705728000.0;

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
inline SinCosEstimate EstimateReduced(double x, double r, double r_lo, std::int64_t quadrant, double reduction_error) {
  const double z = r * r;
  const double sin_poly =
      kSin3 + z * (kSin5 + z * (kSin7 + z * (kSin9 + z * (kSin11 + z * (kSin13 + z * (kSin15 + z * kSin17))))));
  const double cos_poly =
      kCos4 + z * (kCos6 + z * (kCos8 + z * (kCos10 + z * (kCos12 + z * (kCos14 + z * (kCos16 + z * kCos18))))));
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
  // The rounding errors above stay below 2^-51 of the result. The bounds
  // are twice that, and never 0, so the check below also holds near 0.
  const double absolute = reduction_error + 0x1p-1000;
  e.sin_error = std::fabs(e.sin) * 0x1p-49 + absolute;
  e.cos_error = std::fabs(e.cos) * 0x1p-49 + absolute;
  e.in_range = true;
  return e;
}

inline SinCosEstimate EstimateSinCos(double x) {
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

// The four lanes first, each without a branch; then the rare lanes whose
// rounding is in doubt, one by one.
inline void Sin4(const double x[4], float out[4]) {
  bool sure[4];
  for (int i = 0; i < 4; ++i) {
    const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateSinCos(x[i]);
    sure[i] = exact_math_detail::RoundsSurely(e.sin, e.sin_error, &out[i]) & e.in_range;
  }
  for (int i = 0; i < 4; ++i) {
    if (!sure[i]) out[i] = exact_math_detail::SinSlow(x[i]);
  }
}

inline void SinCos4(const double x[4], SinCosPair out[4]) {
  bool sure_sin[4];
  bool sure_cos[4];
  for (int i = 0; i < 4; ++i) {
    const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateSinCos(x[i]);
    sure_sin[i] = exact_math_detail::RoundsSurely(e.sin, e.sin_error, &out[i].sin) & e.in_range;
    sure_cos[i] = exact_math_detail::RoundsSurely(e.cos, e.cos_error, &out[i].cos) & e.in_range;
  }
  for (int i = 0; i < 4; ++i) {
    if (!sure_sin[i]) out[i].sin = exact_math_detail::SinSlow(x[i]);
    if (!sure_cos[i]) out[i].cos = exact_math_detail::CosSlow(x[i]);
  }
}

}  // namespace qel
