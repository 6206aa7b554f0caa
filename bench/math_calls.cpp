// bench/CMakeLists.txt links the benchmark with --wrap=NAME for each function
// below, so every call to NAME from the engine's objects (and the
// benchmark's) reaches __wrap_NAME here, which counts it while counting is
// on, keeps a uniform sample of its arguments and calls the real function,
// __real_NAME. The time per call is then measured over that sample, in a
// loop that stores each result.
//
// The own functions are named by their mangled names and declared weak, so
// that one no longer there leaves its entry null instead of failing the
// link (the CMake list also marks each --undefined, which pulls in the
// object that defines it: a weak reference alone would not). Sin, Cos,
// SinCos, Sin4 and SinCos4 are inline in their callers and cannot be counted
// this way; only the rare slow forms they fall back on are.
#include "bench/math_calls.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace qel::bench {
namespace {

enum Function {
  kFmod,
  kNearbyint,
  kNearbyintf,
  kLrint,
  kLrintf,
  kLlrintf,
  kLround,
  kSqrtf,
  kLog10,
  kLog10f,
  kFirstOwn,
  kExp2 = kFirstOwn,
  kSemitonePow,
  kPow,
  kPowDouble,
  kSinSlow,
  kCosSlow,
  kFunctionCount
};

constexpr int kSampleSize = 4096;

struct Args {
  double x = 0.0;
  double y = 0.0;
};

// One function's calls while counting was on and a uniform sample of their
// arguments (reservoir sampling, drawing from a linear congruential step of
// its own).
struct Calls {
  std::uint64_t count = 0;
  std::uint64_t draw = 1;
  Args sample[kSampleSize];
};

std::atomic<bool> g_counting{false};
Calls g_calls[kFunctionCount];

void Count(Function f, double x, double y = 0.0) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  Calls& c = g_calls[f];
  std::uint64_t slot = c.count;
  if (slot >= kSampleSize) {
    c.draw = c.draw * 6364136223846793005u + 1442695040888963407u;
    slot = (c.draw >> 11) % (c.count + 1);
  }
  if (slot < kSampleSize) c.sample[slot] = {x, y};
  c.count += 1;
}

}  // namespace
}  // namespace qel::bench

using qel::bench::Count;
namespace b = qel::bench;

extern "C" {
double __real_fmod(double, double);
double __real_nearbyint(double);
float __real_nearbyintf(float);
long __real_lrint(double);
long __real_lrintf(float);
long long __real_llrintf(float);
long __real_lround(double);
float __real_sqrtf(float);
double __real_log10(double);
float __real_log10f(float);
[[gnu::weak]] float __real__ZN3qel4Exp2Ed(double);
[[gnu::weak]] float __real__ZN3qel11SemitonePowEd(double);
[[gnu::weak]] float __real__ZN3qel3PowEdd(double, double);
[[gnu::weak]] double __real__ZN3qel9PowDoubleEdd(double, double);
[[gnu::weak]] float __real__ZN3qel17exact_math_detail7SinSlowEd(double);
[[gnu::weak]] float __real__ZN3qel17exact_math_detail7CosSlowEd(double);

double __wrap_fmod(double x, double y) {
  Count(b::kFmod, x, y);
  return __real_fmod(x, y);
}
double __wrap_nearbyint(double x) {
  Count(b::kNearbyint, x);
  return __real_nearbyint(x);
}
float __wrap_nearbyintf(float x) {
  Count(b::kNearbyintf, x);
  return __real_nearbyintf(x);
}
long __wrap_lrint(double x) {
  Count(b::kLrint, x);
  return __real_lrint(x);
}
long __wrap_lrintf(float x) {
  Count(b::kLrintf, x);
  return __real_lrintf(x);
}
long long __wrap_llrintf(float x) {
  Count(b::kLlrintf, x);
  return __real_llrintf(x);
}
long __wrap_lround(double x) {
  Count(b::kLround, x);
  return __real_lround(x);
}
float __wrap_sqrtf(float x) {
  Count(b::kSqrtf, x);
  return __real_sqrtf(x);
}
double __wrap_log10(double x) {
  Count(b::kLog10, x);
  return __real_log10(x);
}
float __wrap_log10f(float x) {
  Count(b::kLog10f, x);
  return __real_log10f(x);
}
float __wrap__ZN3qel4Exp2Ed(double x) {
  Count(b::kExp2, x);
  return __real__ZN3qel4Exp2Ed(x);
}
float __wrap__ZN3qel11SemitonePowEd(double x) {
  Count(b::kSemitonePow, x);
  return __real__ZN3qel11SemitonePowEd(x);
}
float __wrap__ZN3qel3PowEdd(double x, double y) {
  Count(b::kPow, x, y);
  return __real__ZN3qel3PowEdd(x, y);
}
double __wrap__ZN3qel9PowDoubleEdd(double x, double y) {
  Count(b::kPowDouble, x, y);
  return __real__ZN3qel9PowDoubleEdd(x, y);
}
float __wrap__ZN3qel17exact_math_detail7SinSlowEd(double x) {
  Count(b::kSinSlow, x);
  return __real__ZN3qel17exact_math_detail7SinSlowEd(x);
}
float __wrap__ZN3qel17exact_math_detail7CosSlowEd(double x) {
  Count(b::kCosSlow, x);
  return __real__ZN3qel17exact_math_detail7CosSlowEd(x);
}
}

namespace qel::bench {
namespace {

// The real function, called with sampled arguments; `present` is false for
// an own function the link did not find.
struct Real {
  const char* name;
  bool present;
  double (*call)(const Args&);
};

const Real kReal[kFunctionCount] = {
    {"fmod", true, [](const Args& a) { return __real_fmod(a.x, a.y); }},
    {"nearbyint", true, [](const Args& a) { return __real_nearbyint(a.x); }},
    {"nearbyintf", true, [](const Args& a) { return double{__real_nearbyintf(static_cast<float>(a.x))}; }},
    {"lrint", true, [](const Args& a) { return static_cast<double>(__real_lrint(a.x)); }},
    {"lrintf", true, [](const Args& a) { return static_cast<double>(__real_lrintf(static_cast<float>(a.x))); }},
    {"llrintf", true, [](const Args& a) { return static_cast<double>(__real_llrintf(static_cast<float>(a.x))); }},
    {"lround", true, [](const Args& a) { return static_cast<double>(__real_lround(a.x)); }},
    {"sqrtf", true, [](const Args& a) { return double{__real_sqrtf(static_cast<float>(a.x))}; }},
    {"log10", true, [](const Args& a) { return __real_log10(a.x); }},
    {"log10f", true, [](const Args& a) { return double{__real_log10f(static_cast<float>(a.x))}; }},
    {"Exp2", __real__ZN3qel4Exp2Ed != nullptr, [](const Args& a) { return double{__real__ZN3qel4Exp2Ed(a.x)}; }},
    {"SemitonePow", __real__ZN3qel11SemitonePowEd != nullptr,
     [](const Args& a) { return double{__real__ZN3qel11SemitonePowEd(a.x)}; }},
    {"Pow", __real__ZN3qel3PowEdd != nullptr, [](const Args& a) { return double{__real__ZN3qel3PowEdd(a.x, a.y)}; }},
    {"PowDouble", __real__ZN3qel9PowDoubleEdd != nullptr,
     [](const Args& a) { return __real__ZN3qel9PowDoubleEdd(a.x, a.y); }},
    {"SinSlow", __real__ZN3qel17exact_math_detail7SinSlowEd != nullptr,
     [](const Args& a) { return double{__real__ZN3qel17exact_math_detail7SinSlowEd(a.x)}; }},
    {"CosSlow", __real__ZN3qel17exact_math_detail7CosSlowEd != nullptr,
     [](const Args& a) { return double{__real__ZN3qel17exact_math_detail7CosSlowEd(a.x)}; }},
};

// A call that does nothing, through the same pointer: the loop's own cost.
const Real kEmpty = {"", true, [](const Args& a) { return a.x; }};

double g_results[kSampleSize];

// Nanoseconds per call over the sample: the fastest of the passes over it
// made in 20 ms (a shared machine stops some of them), less the loop's own
// cost per call. Kept out of line and apart, so that it calls through the
// pointer every time.
[[gnu::noipa]] double LoopNsPerCall(const Real& real, const Calls& calls) {
  const int n = static_cast<int>(std::min<std::uint64_t>(calls.count, kSampleSize));
  double best = 1e9;
  const auto start = std::chrono::steady_clock::now();
  do {
    const auto pass = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) g_results[i] = real.call(calls.sample[i]);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - pass).count() / n;
    best = std::min(best, ns);
  } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20));
  return best;
}

double NsPerCall(const Real& real, const Calls& calls) {
  if (calls.count == 0 || !real.present) return 0.0;
  return std::max(0.0, LoopNsPerCall(real, calls) - LoopNsPerCall(kEmpty, calls));
}

void PrintGroup(const char* label, const char* note, int first, int end, double render_seconds) {
  double ns[kFunctionCount] = {};
  std::uint64_t total_calls = 0;
  double total_seconds = 0.0;
  for (int f = first; f < end; ++f) {
    ns[f] = NsPerCall(kReal[f], g_calls[f]);
    total_calls += g_calls[f].count;
    total_seconds += static_cast<double>(g_calls[f].count) * ns[f] * 1e-9;
  }
  std::printf("%s: %llu calls, about %.1f ms, %.2f %% of the one-thread render\n", label,
              static_cast<unsigned long long>(total_calls), total_seconds * 1e3,
              render_seconds > 0 ? 100.0 * total_seconds / render_seconds : 0.0);
  if (note != nullptr) std::printf("    (%s)\n", note);
  for (int f = first; f < end; ++f) {
    if (g_calls[f].count == 0) continue;
    std::printf("    %-12s %12llu calls x %6.1f ns\n", kReal[f].name, static_cast<unsigned long long>(g_calls[f].count),
                ns[f]);
  }
}

}  // namespace

void CountMathCalls(bool on) { g_counting.store(on, std::memory_order_relaxed); }

void PrintMathCalls(double render_seconds) {
  PrintGroup("libm", nullptr, 0, kFirstOwn, render_seconds);
  PrintGroup("own exact math",
             "Sin, Cos, SinCos, Sin4 and SinCos4 are inline in their callers: only the slow forms they fall back on "
             "are counted",
             kFirstOwn, kFunctionCount, render_seconds);
}

}  // namespace qel::bench
