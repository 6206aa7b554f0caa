// Compares the engine's sine, cosine and powers with the C library of the
// machine it runs on, for every float argument (all 2^32 bit patterns):
//
//   scan_exact_math [--threads N] [sincos|exp2|semitone|half|band|all]
//
//   sincos    Sin, Cos and SinCos against sin and cos
//   exp2      Exp2(x) against pow(2, x)
//   semitone  SemitonePow(x) against pow(1.0594631433486938, x)
//   half      Pow(0.5, x) against pow(0.5, x)
//   band      the band-limited oscillator's pair for every float h > 0:
//             r = 0.5^(1/h), then r^(floor(h) + 1)
//
// Both sides are rounded to float, as every caller does. Two NaNs count as
// equal; NaN bit patterns that differ are counted apart. The exit status is
// 1 when any float differs.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsp/exact_math.h"
#include "engine/song_engine.h"

namespace {

// Through pointers, so that the compiler neither folds nor replaces the
// library calls.
double (*volatile library_sin)(double) = std::sin;
double (*volatile library_cos)(double) = std::cos;
double (*volatile library_pow)(double, double) = std::pow;

struct Tally {
  std::uint64_t checked = 0;
  std::uint64_t differing = 0;
  std::uint64_t nan_patterns = 0;  // both NaN, other bits
  std::uint32_t first = 0;         // argument bits of the first difference
};

// One comparison: returns false when the floats differ.
bool Compare(float mine, float library, std::uint32_t argument, Tally& t) {
  ++t.checked;
  const auto a = std::bit_cast<std::uint32_t>(mine);
  const auto b = std::bit_cast<std::uint32_t>(library);
  if (a == b) return true;
  if (std::isnan(mine) && std::isnan(library)) {
    ++t.nan_patterns;
    return true;
  }
  if (t.differing++ == 0) t.first = argument;
  return false;
}

void ScanSinCos(std::uint32_t bits, Tally& t) {
  const auto x = static_cast<double>(std::bit_cast<float>(bits));
  const float s = static_cast<float>(library_sin(x));
  const float c = static_cast<float>(library_cos(x));
  Compare(qel::Sin(x), s, bits, t);
  Compare(qel::Cos(x), c, bits, t);
  const qel::SinCosPair p = qel::SinCos(x);
  Compare(p.sin, s, bits, t);
  Compare(p.cos, c, bits, t);
}

void ScanExp2(std::uint32_t bits, Tally& t) {
  const auto x = static_cast<double>(std::bit_cast<float>(bits));
  Compare(qel::Exp2(x), static_cast<float>(library_pow(2.0, x)), bits, t);
}

void ScanSemitone(std::uint32_t bits, Tally& t) {
  const auto x = static_cast<double>(std::bit_cast<float>(bits));
  Compare(qel::SemitonePow(x), static_cast<float>(library_pow(1.0594631433486938, x)), bits, t);
}

void ScanHalf(std::uint32_t bits, Tally& t) {
  const auto x = static_cast<double>(std::bit_cast<float>(bits));
  Compare(qel::Pow(0.5, x), static_cast<float>(library_pow(0.5, x)), bits, t);
}

// The oscillator's recompute step from h on; only positive h occur.
void ScanBand(std::uint32_t bits, Tally& t) {
  const float h = std::bit_cast<float>(bits);
  if (!(h > 0.0f)) return;
  const float inverse_h = static_cast<float>(1.0 / static_cast<double>(h));
  const float floor_h = static_cast<float>(std::floor(static_cast<double>(h)));
  const float term_count = static_cast<float>(static_cast<double>(floor_h) + 1.0);
  const float ratio = static_cast<float>(library_pow(0.5, inverse_h));
  if (!Compare(qel::Pow(0.5, inverse_h), ratio, bits, t)) return;
  Compare(qel::Pow(ratio, term_count), static_cast<float>(library_pow(ratio, term_count)), bits, t);
}

struct Scan {
  const char* name;
  void (*step)(std::uint32_t, Tally&);
};

constexpr Scan kScans[] = {
    {"sincos", ScanSinCos}, {"exp2", ScanExp2}, {"semitone", ScanSemitone}, {"half", ScanHalf}, {"band", ScanBand},
};

bool Run(const Scan& scan, unsigned threads) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Tally> tallies(threads);
  std::atomic<std::uint32_t> next_block{0};
  constexpr std::uint32_t kBlocks = 1u << 12;  // of 2^20 patterns each
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      Tally& t = tallies[w];
      for (std::uint32_t b = next_block++; b < kBlocks; b = next_block++) {
        const std::uint32_t first = b << 20;
        for (std::uint32_t i = 0; i < (1u << 20); ++i) scan.step(first + i, t);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  Tally total;
  bool first_set = false;
  for (const Tally& t : tallies) {
    total.checked += t.checked;
    total.nan_patterns += t.nan_patterns;
    if (t.differing > 0 && (!first_set || t.first < total.first)) {
      total.first = t.first;
      first_set = true;
    }
    total.differing += t.differing;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-9s %llu comparisons, %llu differing floats, %llu NaNs with other bits, %.0f s\n", scan.name,
              static_cast<unsigned long long>(total.checked), static_cast<unsigned long long>(total.differing),
              static_cast<unsigned long long>(total.nan_patterns), seconds);
  if (total.differing > 0) {
    std::printf("          first at argument bits 0x%08X (%a)\n", total.first,
                static_cast<double>(std::bit_cast<float>(total.first)));
  }
  std::fflush(stdout);
  return total.differing == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The cores this process may run on, as many scanning threads.
  unsigned threads = static_cast<unsigned>(qel::UsableCores());
  std::string which = "all";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      which = arg;
    }
  }
  bool ok = true;
  bool found = false;
  for (const Scan& scan : kScans) {
    if (which != "all" && which != scan.name) continue;
    found = true;
    ok = Run(scan, threads) && ok;
  }
  if (!found) {
    std::fprintf(stderr, "scan_exact_math: unknown scan '%s' (sincos, exp2, semitone, half, band, all)\n",
                 which.c_str());
    return 2;
  }
  return ok ? 0 : 1;
}
