// The noise table and its cursor, the engine's second piece of mutable global
// state: every drum part that draws noise moves it for all later users.
#include "dsp/noise_table.h"

#include <vector>

#include "dsp/random_source.h"

namespace qel {
namespace {

std::vector<float> g_noise_table;
int g_noise_cursor = 0;

}  // namespace

void BuildNoiseTable() {
  g_noise_table.assign(kNoiseTableSize, 0.0f);
  g_noise_cursor = 0;
  for (float& v : g_noise_table) v = RandomUnit();
}

float NextNoise() {
  g_noise_cursor = (g_noise_cursor + 1) & (kNoiseTableSize - 1);
  return g_noise_table[static_cast<std::size_t>(g_noise_cursor)];
}

float NoiseTableEntry(int i) { return g_noise_table[static_cast<std::size_t>(i)]; }
int NoiseCursor() { return g_noise_cursor; }

void SetNoiseCursor(int cursor) { g_noise_cursor = cursor & (kNoiseTableSize - 1); }

}  // namespace qel
