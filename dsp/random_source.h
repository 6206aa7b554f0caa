// The program's one random source: a linear congruential generator with
// values 0..32,767, started from a fixed state so every run draws the same
// sequence. Consumers draw in a fixed order: the wave tables' noise shape,
// the noise table, the unison voices' start phases at construction, and the
// unison voices' noise oscillators while they render.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int kRandomMax = 32767;

// Next integer in 0..32,767: state = state × 214013 + 2531011 (mod 2^32),
// value = (state >> 16) & 0x7FFF.
int NextRandom();

// NextRandom() / 32,767.0 rounded to a float: 0..1, both ends reachable.
float RandomUnit();

// Puts the generator back to its start state (1). The renderer never calls
// it; tests and tools that build several engines in one process do, so each
// engine sees the draws a fresh process would.
void RestartRandomSource();

// The generator's state, and setting it back: the library keeps each open
// song's place in the one sequence, and a player that renders two engines in
// turns (the song playing and its next version) keeps each one's draws apart,
// so each draws what a fresh process would.
std::uint32_t RandomSourceState();
void SetRandomSourceState(std::uint32_t state);

}  // namespace qel
