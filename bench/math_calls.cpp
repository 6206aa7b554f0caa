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

// Each counted function: its entry, the symbol wrapped, the result type and
// one or two parameter types. The C library's first, then the own ones,
// which are named by their mangled names. bench/CMakeLists.txt wraps the
// same list: one listed here but not wrapped there fails the link (its
// __real_ symbol is missing); the other way round goes unnoticed, so a
// function the engine starts calling is added in both places.
#define QEL_LIBM_FUNCTIONS(ONE, TWO)        \
  TWO(Fmod, fmod, double, double, double)   \
  ONE(Nearbyint, nearbyint, double, double) \
  ONE(Nearbyintf, nearbyintf, float, float) \
  ONE(Lrint, lrint, long, double)           \
  ONE(Lrintf, lrintf, long, float)          \
  ONE(Llrintf, llrintf, long long, float)   \
  ONE(Lround, lround, long, double)         \
  ONE(Sqrtf, sqrtf, float, float)           \
  ONE(Log10, log10, double, double)         \
  ONE(Log10f, log10f, float, float)
#define QEL_OWN_FUNCTIONS(ONE, TWO)                                 \
  ONE(Exp2, _ZN3qel4Exp2Ed, float, double)                          \
  ONE(SemitonePow, _ZN3qel11SemitonePowEd, float, double)           \
  TWO(Pow, _ZN3qel3PowEdd, float, double, double)                   \
  TWO(PowDouble, _ZN3qel9PowDoubleEdd, double, double, double)      \
  ONE(SinSlow, _ZN3qel17exact_math_detail7SinSlowEd, float, double) \
  ONE(CosSlow, _ZN3qel17exact_math_detail7CosSlowEd, float, double)

#define QEL_ENTRY_ONE(entry, symbol, R, T) k##entry,
#define QEL_ENTRY_TWO(entry, symbol, R, T, U) k##entry,
enum Function {
  QEL_LIBM_FUNCTIONS(QEL_ENTRY_ONE, QEL_ENTRY_TWO) kFirstOwn,
  kOwnBefore = kFirstOwn - 1,
  QEL_OWN_FUNCTIONS(QEL_ENTRY_ONE, QEL_ENTRY_TWO) kFunctionCount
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

// The real functions (the own ones weak: one no longer there is null) and
// the wrappers that count each call.
#define QEL_REAL_ONE(entry, symbol, R, T) R __real_##symbol(T);
#define QEL_REAL_TWO(entry, symbol, R, T, U) R __real_##symbol(T, U);
#define QEL_WEAK_ONE(entry, symbol, R, T) [[gnu::weak]] R __real_##symbol(T);
#define QEL_WEAK_TWO(entry, symbol, R, T, U) [[gnu::weak]] R __real_##symbol(T, U);
#define QEL_WRAP_ONE(entry, symbol, R, T) \
  R __wrap_##symbol(T x) {                \
    Count(b::k##entry, x);                \
    return __real_##symbol(x);            \
  }
#define QEL_WRAP_TWO(entry, symbol, R, T, U) \
  R __wrap_##symbol(T x, U y) {              \
    Count(b::k##entry, x, y);                \
    return __real_##symbol(x, y);            \
  }

extern "C" {
QEL_LIBM_FUNCTIONS(QEL_REAL_ONE, QEL_REAL_TWO)
QEL_OWN_FUNCTIONS(QEL_WEAK_ONE, QEL_WEAK_TWO)
QEL_LIBM_FUNCTIONS(QEL_WRAP_ONE, QEL_WRAP_TWO)
QEL_OWN_FUNCTIONS(QEL_WRAP_ONE, QEL_WRAP_TWO)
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

// The C library's entries are named by the symbol, the own ones by the entry.
#define QEL_CALL_ONE(entry, symbol, R, T) \
  [](const Args& a) { return static_cast<double>(__real_##symbol(static_cast<T>(a.x))); }
#define QEL_CALL_TWO(entry, symbol, R, T, U) \
  [](const Args& a) { return static_cast<double>(__real_##symbol(static_cast<T>(a.x), static_cast<U>(a.y))); }
#define QEL_LIBM_ONE(entry, symbol, R, T) {#symbol, true, QEL_CALL_ONE(entry, symbol, R, T)},
#define QEL_LIBM_TWO(entry, symbol, R, T, U) {#symbol, true, QEL_CALL_TWO(entry, symbol, R, T, U)},
#define QEL_OWN_ONE(entry, symbol, R, T) {#entry, __real_##symbol != nullptr, QEL_CALL_ONE(entry, symbol, R, T)},
#define QEL_OWN_TWO(entry, symbol, R, T, U) {#entry, __real_##symbol != nullptr, QEL_CALL_TWO(entry, symbol, R, T, U)},
const Real kReal[kFunctionCount] = {QEL_LIBM_FUNCTIONS(QEL_LIBM_ONE, QEL_LIBM_TWO)
                                        QEL_OWN_FUNCTIONS(QEL_OWN_ONE, QEL_OWN_TWO)};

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
