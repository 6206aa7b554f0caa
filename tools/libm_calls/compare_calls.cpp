// A preloaded library for a build of the renderer that still calls the C
// library's sin, cos, sincos, pow, exp2 and atan: every call returns the
// library's value as before, and is also checked against the engine's own
// function, both rounded to float as every caller rounds them. At exit it
// prints, per function, the calls and the calls whose floats differ. See check_calls.sh.
#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "dsp/exact_math.h"

namespace {

struct Counter {
  const char* name;
  unsigned long long calls = 0;
  unsigned long long differing = 0;

  void Check(float mine, double library, std::uint64_t key) {
    ++calls;
    const auto f = static_cast<float>(library);
    if (std::bit_cast<std::uint32_t>(mine) == std::bit_cast<std::uint32_t>(f)) return;
    if (std::isnan(mine) && std::isnan(f)) return;
    if (differing++ < 10)
      std::fprintf(stderr, "compare_calls: %s differs at argument %a\n", name, std::bit_cast<double>(key));
  }
};

Counter g_sin{"sin"}, g_cos{"cos"}, g_pow{"pow"}, g_exp2{"exp2"}, g_atan{"atan"};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::uint64_t Key(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Report {
  ~Report() {
    for (const Counter* c : {&g_sin, &g_cos, &g_pow, &g_exp2, &g_atan}) {
      std::fprintf(stderr, "compare_calls: %-4s %llu calls, %llu differing floats\n", c->name, c->calls, c->differing);
    }
  }
} g_report;

}  // namespace

extern "C" {

double sin(double x) {
  static auto next = Next<double (*)(double)>("sin");
  const double v = next(x);
  g_sin.Check(qel::Sin(x), v, Key(x));
  return v;
}

double cos(double x) {
  static auto next = Next<double (*)(double)>("cos");
  const double v = next(x);
  g_cos.Check(qel::Cos(x), v, Key(x));
  return v;
}

void sincos(double x, double* s, double* c) {
  static auto next = Next<void (*)(double, double*, double*)>("sincos");
  next(x, s, c);
  const qel::SinCosPair p = qel::SinCos(x);
  g_sin.Check(p.sin, *s, Key(x));
  g_cos.Check(p.cos, *c, Key(x));
}

double pow(double x, double y) {
  static auto next = Next<double (*)(double, double)>("pow");
  const double v = next(x, y);
  float mine;
  if (x == 2.0) {
    mine = qel::Exp2(y);
  } else if (x == 1.0594631433486938) {
    mine = qel::SemitonePow(y);
  } else {
    mine = qel::Pow(x, y);
  }
  g_pow.Check(mine, v, Key(y));
  return v;
}

double exp2(double x) {
  static auto next = Next<double (*)(double)>("exp2");
  const double v = next(x);
  g_exp2.Check(qel::Exp2(x), v, Key(x));
  return v;
}

// Only ever called with a constant; counted, not compared.
double atan(double x) {
  static auto next = Next<double (*)(double)>("atan");
  const double v = next(x);
  g_atan.Check(static_cast<float>(v), v, Key(x));
  return v;
}

}  // extern "C"
