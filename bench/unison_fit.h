// The unison synth's cost per frame fitted to its benchmark's grid
// (bench/unison_synth_bench.cpp).
#pragma once

namespace qel::bench {

// Prints the fit of ns per frame = a × voices + b × voices × copies to the
// BM_UnisonSynth runs of this process (least squares of the relative
// misses) and the largest miss; nothing when fewer than two ran.
void PrintUnisonFit();

}  // namespace qel::bench
