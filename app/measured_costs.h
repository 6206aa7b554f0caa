// Each unit type's cost for --info's estimate, in ns per frame on one thread,
// and the renders it was held against. Written by bench/unit_costs.cpp:
//   build/bench/qel_bench --write-costs=app/measured_costs.h
// on a Release build of an otherwise idle machine. Run it again after speed
// work or when a unit type is added, and commit the result; do not edit.
#pragma once

#include "app/unit_cost.h"

namespace qel {

inline constexpr double kMeasuredEngineNsPerUnitFrame = 0.511;

// type, class, per frame, per sounding column, per copy
// clang-format off
inline constexpr UnitCost kUnitCosts[] = {
    {1, "DrumSynth", 22.693, 0.000, 0.000},
    {2, "Clipper", 0.640, 0.000, 0.000},
    {3, "MonoSynth", 0.538, 10.441, 0.000},
    {4, "Filter", 12.330, 0.000, 0.000},
    {5, "Delay", 2.168, 0.000, 0.000},
    {6, "Compressor", 1.863, 0.000, 0.000},
    {7, "WavetableSynth", 0.291, 19.130, 0.000},
    {8, "Chorus", 9.320, 0.000, 0.000},
    {9, "Equalizer", 28.869, 0.000, 0.000},
    {15, "Folder", 1.545, 0.000, 0.000},
    {16, "Reverb", 7.785, 0.000, 0.000},
    {17, "BandLimitedSynth", 0.289, 147.038, 0.000},
    {18, "Sampler", 0.278, 7.042, 0.000},
    {19, "Glitch", 0.018, 0.000, 0.000},
    {20, "UnisonSynth", 0.077, 6.815, 5.038},
};
// clang-format on

// One-thread render seconds measured beside the costs.
inline constexpr MeasuredRender kMeasuredRenders[] = {
    {"built-in song", 3.317},
    {"ten columns of 32 copies", 0.361},
    {"ten columns of 8 copies, sparse notes", 0.164},
    {"every unit type", 0.769},
    {"one chord in rows of two seconds", 0.255},
};

}  // namespace qel
