// Counts the engine's calls to the C math library and to its own exact
// functions that are compiled out of line (bench/math_calls.cpp).
#pragma once

namespace qel::bench {

// Counting on or off; off costs each wrapped call one load and a branch.
void CountMathCalls(bool on);

// Prints two lines with the calls counted while counting was on, each
// function's time per call measured over a sample of the arguments it was
// called with, and their total as a share of `render_seconds`: one for the
// C library, one for the own functions, each with one indented line per
// function called.
void PrintMathCalls(double render_seconds);

}  // namespace qel::bench
