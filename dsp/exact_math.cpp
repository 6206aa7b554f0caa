// Double-double evaluations of the sine, cosine and powers.
#include "dsp/exact_math.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace qel {
namespace {

// ---- Double-double arithmetic: a value is hi + lo, |lo| <= ulp(hi) / 2 ----

struct DD {
  double hi;
  double lo;
};

inline DD FastTwoSum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DD TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Veltkamp's split: hi holds the upper 26 bits, so the partial products
// below are exact. Valid for |a| < 2^995, which every caller keeps.
inline DD Split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// Dekker's exact product: hi + lo = a × b.
inline DD TwoProduct(double a, double b) {
  const double p = a * b;
  const DD x = Split(a);
  const DD y = Split(b);
  const double err = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
  return {p, err};
}

inline DD Add(DD a, DD b) {
  const DD s = TwoSum(a.hi, b.hi);
  const DD t = TwoSum(a.lo, b.lo);
  DD u = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(u.hi, u.lo + t.lo);
}

inline DD Multiply(DD a, DD b) {
  const DD p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD Multiply(DD a, double b) {
  const DD p = TwoProduct(a.hi, b);
  return FastTwoSum(p.hi, p.lo + a.lo * b);
}

inline DD Divide(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  const DD r = Add(a, Multiply(b, -q1));
  const double q2 = r.hi / b.hi;
  const DD r2 = Add(r, Multiply(b, -q2));
  const double q3 = r2.hi / b.hi;
  const DD q = FastTwoSum(q1, q2);
  return Add(q, DD{q3, 0.0});
}

inline DD Negate(DD a) { return {-a.hi, -a.lo}; }

// 2^n for -1022 <= n <= 1023, built from its bits.
inline double PowerOfTwo(int n) { return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52); }

// 1/k! for k = 0..31 and 1/(2k + 1) for k = 0..22, to 107 bits.
constexpr DD kInverseFactorial[32] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},
    {0x1.3932c5047d60ep-108, 0x1.832b7b530a627p-162},
    {0x1.434d2e783f5bcp-113, 0x1.0b87b91be9affp-167},
};
constexpr DD kInverseOdd[23] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {0x1.1111111111111p-4, 0x1.1111111111111p-60},
    {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
    {0x1.af286bca1af28p-5, 0x1.af286bca1af28p-59},
    {0x1.8618618618618p-5, 0x1.8618618618618p-59},
    {0x1.642c8590b2164p-5, 0x1.642c8590b2164p-60},
    {0x1.47ae147ae147bp-5, -0x1.eb851eb851eb8p-61},
    {0x1.2f684bda12f68p-5, 0x1.2f684bda12f68p-59},
    {0x1.1a7b9611a7b96p-5, 0x1.1a7b9611a7b96p-61},
    {0x1.0842108421084p-5, 0x1.0842108421084p-60},
    {0x1.f07c1f07c1f08p-6, -0x1.f07c1f07c1f08p-61},
    {0x1.d41d41d41d41dp-6, 0x1.0750750750750p-60},
    {0x1.bacf914c1bad0p-6, -0x1.bacf914c1bad0p-60},
    {0x1.a41a41a41a41ap-6, 0x1.0690690690690p-60},
    {0x1.8f9c18f9c18fap-6, -0x1.f3831f3831f38p-61},
    {0x1.7d05f417d05f4p-6, 0x1.7d05f417d05f4p-62},
    {0x1.6c16c16c16c17p-6, -0x1.f49f49f49f49fp-61},
};

// ---- Reduction modulo π/2 ----

// π/2 to 107 bits.
constexpr DD kPio2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// The bits of 2/π after the binary point, 64 per word: 1,408 bits, enough for
// any double (its lowest bit at 2^-1074, its highest at 2^1023, and 256 bits
// of window below the highest that matters).
constexpr std::uint64_t kTwoOverPiBits[] = {
    0xA2F9836E4E441529ULL, 0xFC2757D1F534DDC0ULL, 0xDB6295993C439041ULL, 0xFE5163ABDEBBC561ULL, 0xB7246E3A424DD2E0ULL,
    0x06492EEA09D1921CULL, 0xFE1DEB1CB129A73EULL, 0xE88235F52EBB4484ULL, 0xE99C7026B45F7E41ULL, 0x3991D639835339F4ULL,
    0x9C845F8BBDF9283BULL, 0x1FF897FFDE05980FULL, 0xEF2F118B5A0A6D1FULL, 0x6D367ECF27CB09B7ULL, 0x4F463F669E5FEA2DULL,
    0x7527BAC7EBE5F17BULL, 0x3D0739F78A5292EAULL, 0x6BFB5FB11F8D5D08ULL, 0x56033046FC7B6BABULL, 0xF0CFBC209AF4361DULL,
    0xA9E391615EE61B08ULL, 0x6599855F14A06840ULL,
};
constexpr int kTwoOverPiWords = sizeof(kTwoOverPiBits) / sizeof(kTwoOverPiBits[0]);

// Bits pos + 1 .. pos + 64 after the binary point of 2/π.
std::uint64_t TwoOverPiBits(int pos) {
  const int word = pos / 64;
  const int shift = pos % 64;
  const std::uint64_t first = word < kTwoOverPiWords ? kTwoOverPiBits[word] : 0;
  const std::uint64_t second = word + 1 < kTwoOverPiWords ? kTwoOverPiBits[word + 1] : 0;
  return shift == 0 ? first : (first << shift) | (second >> (64 - shift));
}

// Bits pos .. pos + 63 (from the least significant) of a 320-bit number in
// five words, least significant first; bits outside it are 0.
std::uint64_t BitsAt(const std::uint64_t (&words)[5], int pos) {
  auto word_at = [&](int i) -> std::uint64_t { return i >= 0 && i < 5 ? words[i] : 0; };
  const int word = pos >= 0 ? pos / 64 : -((-pos + 63) / 64);
  const int shift = pos - 64 * word;
  if (shift == 0) return word_at(word);
  return (word_at(word) >> shift) | (word_at(word + 1) << (64 - shift));
}

__extension__ typedef unsigned __int128 Uint128;

struct Reduced {
  DD r;          // |r| <= π/4
  int quadrant;  // x = quadrant × π/2 + r, modulo 2π
};

// x = m × 2^e, m a 53-bit integer. x × 2/π modulo 4 needs only the bits of
// 2/π from 2^-(e − 2) on: earlier bits add multiples of 4. A 256-bit window
// of them times m gives the quadrant and 192 bits of the fraction, enough for
// the closest any double comes to a multiple of π/2 (about 2^-61).
Reduced ReduceLarge(double ax) {
  const auto bits = std::bit_cast<std::uint64_t>(ax);
  const int e = static_cast<int>(bits >> 52) - 1075;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int start = e - 2 > 0 ? e - 2 : 0;
  std::uint64_t window[4];  // least significant first
  for (int i = 0; i < 4; ++i) window[i] = TwoOverPiBits(start + 64 * (3 - i));
  std::uint64_t product[5];
  Uint128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    carry += static_cast<Uint128>(m) * window[i];
    product[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  product[4] = static_cast<std::uint64_t>(carry);
  // The binary point of x × 2/π lies above bit `point` of the product.
  const int point = start + 256 - e;
  int quadrant = static_cast<int>(BitsAt(product, point) & 3);
  std::uint64_t f2 = BitsAt(product, point - 64);
  std::uint64_t f1 = BitsAt(product, point - 128);
  std::uint64_t f0 = BitsAt(product, point - 192);
  // A fraction of 1/2 or more belongs to the next quadrant: f − 1.
  const bool negative = (f2 >> 63) != 0;
  if (negative) {
    quadrant = (quadrant + 1) & 3;
    f0 = ~f0;
    f1 = ~f1;
    f2 = ~f2;
    f0 += 1;
    if (f0 == 0) {
      f1 += 1;
      if (f1 == 0) f2 += 1;
    }
  }
  // Normalise the 192-bit magnitude so that its top bit is set.
  int zeros = 0;
  while (f2 == 0 && zeros < 192) {
    f2 = f1;
    f1 = f0;
    f0 = 0;
    zeros += 64;
  }
  if (f2 == 0) return {{0.0, 0.0}, quadrant};
  const int shift = std::countl_zero(f2);
  if (shift > 0) {
    f2 = (f2 << shift) | (f1 >> (64 - shift));
    f1 = (f1 << shift) | (f0 >> (64 - shift));
    f0 <<= shift;
  }
  zeros += shift;
  // Three 53-bit pieces of the fraction, in quarter turns.
  const auto top = static_cast<double>(f2 >> 11);
  const auto middle = static_cast<double>(((f2 & 0x7FF) << 42) | (f1 >> 22));
  const auto low = static_cast<double>(((f1 & 0x3FFFFF) << 31) | (f0 >> 33));
  const double scale = PowerOfTwo(-53 - zeros);
  const DD fraction = FastTwoSum(top * scale, middle * (scale * 0x1p-53) + low * (scale * 0x1p-106));
  DD r = Multiply(fraction, kPio2);
  if (negative) r = Negate(r);
  return {r, quadrant};
}

Reduced Reduce(double ax) {
  if (ax < 0.78539816339744828) return {{ax, 0.0}, 0};  // below π/4
  return ReduceLarge(ax);
}

// sin r and cos r by their Taylor series, |r| <= π/4, in Horner form: the
// first omitted terms, r^31/31! and r^32/32!, are below 2^-110 of the sums.
void SinCosSeries(DD r, DD* sin_r, DD* cos_r) {
  const DD z = Multiply(r, r);
  DD s = Negate(kInverseFactorial[31]);
  DD c = Negate(kInverseFactorial[30]);
  for (int k = 29; k >= 1; k -= 2) {
    s = Add(k % 4 == 1 ? kInverseFactorial[k] : Negate(kInverseFactorial[k]), Multiply(z, s));
  }
  for (int k = 28; k >= 0; k -= 2) {
    c = Add(k % 4 == 0 ? kInverseFactorial[k] : Negate(kInverseFactorial[k]), Multiply(z, c));
  }
  *sin_r = Multiply(s, r);
  *cos_r = c;
}

// sin x (want_sin) or cos x to about 100 bits, rounded to double then float.
float SinOrCosSeries(double x, const Reduced& red, bool want_sin) {
  DD s{};
  DD c{};
  SinCosSeries(red.r, &s, &c);
  const bool odd = (red.quadrant & 1) != 0;
  DD v{};
  if (want_sin) {
    v = odd ? c : s;
    if ((red.quadrant & 2) != 0) v = Negate(v);
    if (x < 0.0) v = Negate(v);
  } else {
    v = odd ? s : c;
    if (((red.quadrant + 1) & 2) != 0) v = Negate(v);
  }
  const DD rounded = FastTwoSum(v.hi, v.lo);
  return static_cast<float>(rounded.hi);
}

// The estimate's cases left open, and arguments beyond its range: these are
// reduced to about 2^-100 first, then tried with the double polynomial and,
// if the rounding is still in doubt, the series.
float SinOrCos(double x, bool want_sin) {
  if (!std::isfinite(x)) return static_cast<float>(x - x);
  if (x == 0.0) return want_sin ? static_cast<float>(x) : 1.0f;
  const Reduced red = Reduce(std::fabs(x));
  const double sign = x < 0.0 ? -1.0 : 1.0;
  const exact_math_detail::SinCosEstimate e = exact_math_detail::EstimateReduced(
      x, sign * red.r.hi, sign * red.r.lo, sign < 0.0 ? -red.quadrant : red.quadrant, std::fabs(red.r.hi) * 0x1p-100);
  float result;
  if (want_sin ? exact_math_detail::RoundsSurely(e.sin, e.sin_error, &result)
               : exact_math_detail::RoundsSurely(e.cos, e.cos_error, &result)) {
    return result;
  }
  return SinOrCosSeries(x, red, want_sin);
}

// ---- Powers ----

constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DD kLog2E = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};  // 1 / ln 2
// log2(1.0594631433486938) to 107 bits.
constexpr DD kLog2Semitone = {0x1.5555673d9bb1dp-4, 0x1.5330b1522cd2cp-59};

// 2^h rounded to double, then to float. Beyond ±200 the float is 0 or
// infinity whatever the double.
float Exp2Rounded(DD h) {
  if (std::isnan(h.hi)) return static_cast<float>(h.hi);
  if (h.hi > 200.0) return std::numeric_limits<float>::infinity();
  if (h.hi < -200.0) return 0.0f;
  const double n = (h.hi + exact_math_detail::kRoundShift) - exact_math_detail::kRoundShift;
  const DD f = FastTwoSum(h.hi - n, h.lo);  // h.hi − n is exact
  const double scale = PowerOfTwo(static_cast<int>(n));
  // First in double: e^g, g = f × ln 2, |g| <= 0.347, by its Taylor series to
  // g^14 / 14! (the rest is below 2^-62), with the low part of g as a factor
  // 1 + g_lo. The rounding errors stay below 2^-51 of the result.
  const DD g = Multiply(f, kLn2);
  double p = kInverseFactorial[14].hi;
  for (int k = 13; k >= 0; --k) p = kInverseFactorial[k].hi + g.hi * p;
  const double estimate = (p + p * g.lo) * scale;
  float result;
  if (exact_math_detail::RoundsSurely(estimate, estimate * 0x1p-49, &result)) return result;
  // Then in double-double: e^(g / 8), whose Taylor terms fall below 2^-115
  // by (g / 8)^16 / 16!, squared three times.
  const DD g8 = {g.hi * 0.125, g.lo * 0.125};
  DD sum = kInverseFactorial[16];
  for (int k = 15; k >= 0; --k) sum = Add(kInverseFactorial[k], Multiply(g8, sum));
  for (int i = 0; i < 3; ++i) sum = Multiply(sum, sum);
  const DD rounded = FastTwoSum(sum.hi, sum.lo);
  return static_cast<float>(rounded.hi * scale);
}

// log2 of a finite a > 0 to about 104 bits: a = 2^e × m with m in
// [√½, √2), ln m = 2 atanh((m − 1) / (m + 1)).
DD Log2(double a) {
  int e = 0;
  if (a < 0x1p-1022) {
    a *= 0x1p64;
    e = -64;
  }
  const auto bits = std::bit_cast<std::uint64_t>(a);
  e += static_cast<int>(bits >> 52) - 1023;
  double m = std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52));
  if (m > 1.4142135623730951) {
    m *= 0.5;
    e += 1;
  }
  const DD whole = {static_cast<double>(e), 0.0};
  if (m == 1.0) return whole;
  const DD u = Divide(DD{m - 1.0, 0.0}, TwoSum(m, 1.0));  // m − 1 is exact
  const DD u2 = Multiply(u, u);
  // |u| <= 0.172: the terms u^(2k+1) / (2k+1) fall below 2^-110 of u by
  // k = 22. From k = 10 on they are below 2^-55 of u and are summed in double.
  double tail = kInverseOdd[22].hi;
  for (int k = 21; k >= 10; --k) tail = kInverseOdd[k].hi + u2.hi * tail;
  DD sum = {tail, 0.0};
  for (int k = 9; k >= 0; --k) sum = Add(kInverseOdd[k], Multiply(u2, sum));
  sum = Multiply(sum, u);
  const DD ln_m = {2.0 * sum.hi, 2.0 * sum.lo};
  return Add(whole, Multiply(ln_m, kLog2E));
}

// y × log2(a) for the power a^y; beyond ±4096 only its sign matters, and the
// exact product is not formed (it could overflow the split).
DD ExponentOf(double y, DD log2_a) {
  const double rough = y * log2_a.hi;
  if (!(std::fabs(rough) < 4096.0)) return {rough, 0.0};
  const DD p = TwoProduct(y, log2_a.hi);
  return FastTwoSum(p.hi, p.lo + y * log2_a.lo);
}

bool IsInteger(double y) { return std::isfinite(y) && std::floor(y) == y; }

bool IsOddInteger(double y) {
  // Every double of magnitude 2^53 or more is even.
  return IsInteger(y) && std::fabs(y) < 0x1p53 && (static_cast<std::int64_t>(y) & 1) != 0;
}

}  // namespace

namespace exact_math_detail {

float SinSlow(double x) { return SinOrCos(x, true); }
float CosSlow(double x) { return SinOrCos(x, false); }

}  // namespace exact_math_detail

float Exp2(double x) { return Exp2Rounded(DD{x, 0.0}); }

float SemitonePow(double x) { return Exp2Rounded(ExponentOf(x, kLog2Semitone)); }

namespace {

// The C library's special cases of pow, then |base|^exponent from `power`
// (a function of the exponent y × log2 |base| as a double-double).
template <typename T, typename Power>
T PowWith(double base, double exponent, Power power) {
  constexpr T kInf = std::numeric_limits<T>::infinity();
  const double y = exponent;
  if (y == 0.0 || base == 1.0) return T{1};
  if (std::isnan(base) || std::isnan(y)) return static_cast<T>(base + y);
  const bool odd = IsOddInteger(y);
  const bool negative_result = std::signbit(base) && odd;
  const double a = std::fabs(base);
  if (a == 0.0) {
    const T magnitude = y < 0.0 ? kInf : T{0};
    return negative_result ? -magnitude : magnitude;
  }
  if (std::isinf(y)) {
    if (a == 1.0) return T{1};  // (−1)^±∞
    return (a < 1.0) == (y < 0.0) ? kInf : T{0};
  }
  if (std::isinf(a)) {
    const T magnitude = y < 0.0 ? T{0} : kInf;
    return negative_result ? -magnitude : magnitude;
  }
  if (std::signbit(base) && !IsInteger(y)) return std::numeric_limits<T>::quiet_NaN();
  const T magnitude = power(ExponentOf(y, Log2(a)));
  return negative_result ? -magnitude : magnitude;
}

// 2^h rounded to double, in double-double throughout. Results beyond
// 2^±1000 become infinity or 0: no caller comes near them.
double Exp2Double(DD h) {
  if (std::isnan(h.hi)) return h.hi;
  if (h.hi > 1000.0) return std::numeric_limits<double>::infinity();
  if (h.hi < -1000.0) return 0.0;
  const double n = (h.hi + exact_math_detail::kRoundShift) - exact_math_detail::kRoundShift;
  const DD f = FastTwoSum(h.hi - n, h.lo);
  const DD g = Multiply(f, kLn2);
  const DD g8 = {g.hi * 0.125, g.lo * 0.125};
  DD sum = kInverseFactorial[16];
  for (int k = 15; k >= 0; --k) sum = Add(kInverseFactorial[k], Multiply(g8, sum));
  for (int i = 0; i < 3; ++i) sum = Multiply(sum, sum);
  return FastTwoSum(sum.hi, sum.lo).hi * PowerOfTwo(static_cast<int>(n));
}

}  // namespace

float Pow(double base, double exponent) { return PowWith<float>(base, exponent, Exp2Rounded); }

double PowDouble(double base, double exponent) { return PowWith<double>(base, exponent, Exp2Double); }

}  // namespace qel

namespace qel {

#if QEL_HAS_WIDE_VECTORS
namespace {
QEL_WIDE_VECTOR_TARGET void Sin4Wide(const double x[4], float out[4]) { Sin4<true>(x, out); }

QEL_WIDE_VECTOR_TARGET void SinCos4Wide(const double x[4], SinCosPair out[4]) { SinCos4<true>(x, out); }
}  // namespace
#endif

void Sin4OnWideVectors(const double x[4], float out[4]) {
#if QEL_HAS_WIDE_VECTORS
  if (WideVectorsAvailable()) {
    Sin4Wide(x, out);
    return;
  }
#endif
  Sin4(x, out);
}

void SinCos4OnWideVectors(const double x[4], SinCosPair out[4]) {
#if QEL_HAS_WIDE_VECTORS
  if (WideVectorsAvailable()) {
    SinCos4Wide(x, out);
    return;
  }
#endif
  SinCos4(x, out);
}

}  // namespace qel
