// The own sine and powers beside the C library's, over arguments like the
// synths': phases of a few thousand radians.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/exact_math.h"

namespace {

// Times the sine and power functions over one shared set of arguments, so that the figures can be
// compared with each other. Each benchmark fetches the set before its timed loop, adds up the
// results of a whole pass in a float and hands the sum to DoNotOptimize, which keeps the calls
// from being dropped as unused. Items are arguments, so the reported rate is arguments per second.
// The count must stay a multiple of 4, because BM_Sin4 reads four at a time.
constexpr int kCount = 4096;

struct Arguments {
  double x[kCount];
  Arguments() {
    // Runs from 0.37 to 0.37 + 4095 * 1.7 = 6961.87, so a sine has to reduce nearly every argument
    // to its own period.
    for (int i = 0; i < kCount; ++i) x[i] = 0.37 + i * 1.7;
  }
};

const Arguments& Phases() {
  // Filled on the first call and shared by all benchmarks after that.
  static const Arguments a;
  return a;
}

void BM_SinLibrary(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    // The double result is narrowed before adding, so the sum runs in float as in the other loops.
    for (int i = 0; i < kCount; ++i) sum += static_cast<float>(std::sin(a.x[i]));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SinLibrary);

void BM_Sin(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kCount; ++i) sum += qel::Sin(a.x[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Sin);

void BM_Sin4(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kCount; i += 4) {
      float out[4];
      qel::Sin4(a.x + i, out);
      // All four results enter the sum, so none of the lanes can be skipped.
      sum += (out[0] + out[1]) + (out[2] + out[3]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Sin4);

void BM_SinCos(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kCount; ++i) {
      // One item yields both a sine and a cosine here, so compare its rate with two separate
      // calls.
      const qel::SinCosPair p = qel::SinCos(a.x[i]);
      sum += p.sin + p.cos;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SinCos);

void BM_PowLibrary(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    // The scaling brings the exponents down to about 0.0004 to 6.96, so the powers of 0.5 stay
    // between about 1 and 0.008.
    for (int i = 0; i < kCount; ++i) sum += static_cast<float>(std::pow(0.5, a.x[i] * 1e-3));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PowLibrary);

void BM_Pow(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < kCount; ++i) sum += qel::Pow(0.5, a.x[i] * 1e-3);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Pow);

void BM_Exp2(benchmark::State& state) {
  const Arguments& a = Phases();
  for (auto _ : state) {
    float sum = 0.0f;
    // Same exponents as the two power benchmarks, but with the base fixed at 2.
    for (int i = 0; i < kCount; ++i) sum += qel::Exp2(a.x[i] * 1e-3);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Exp2);

}  // namespace
