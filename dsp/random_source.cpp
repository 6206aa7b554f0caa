// The random source's state: one of the engine's two pieces of mutable
// global state (the other is the noise cursor).
#include "dsp/random_source.h"

namespace qel {
namespace {

std::uint32_t g_random_state = 1;

}  // namespace

int NextRandom() {
  g_random_state = g_random_state * 214013u + 2531011u;
  return static_cast<int>((g_random_state >> 16) & 0x7FFFu);
}

float RandomUnit() { return static_cast<float>(NextRandom() / 32767.0); }

void RestartRandomSource() { g_random_state = 1; }

std::uint32_t RandomSourceState() { return g_random_state; }

void SetRandomSourceState(std::uint32_t state) { g_random_state = state; }

}  // namespace qel
