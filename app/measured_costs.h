// Each unit type's cost for --info's estimate, in ns per frame on one thread,
// and the renders it was held against. Written by bench/unit_costs.cpp:
//   build/bench/qel_bench --write-costs=app/measured_costs.h
// on a Release build of an otherwise idle machine. Run it again after speed
// work or when a unit type is added, and commit the result; do not edit.
#pragma once

#include "app/unit_cost.h"

namespace qel {

inline constexpr double kMeasuredEngineNsPerUnitFrame = 0.448;

// type, class, per frame, per sounding column, per copy
// clang-format off
inline constexpr UnitCost kUnitCosts[] = {
    {1, "DrumSynth", 30.154, 0.000, 0.000},
    {2, "Clipper", 0.947, 0.000, 0.000},
    {3, "MonoSynth", 0.474, 9.047, 0.000},
    {4, "Filter", 10.381, 0.000, 0.000},
    {5, "Delay", 1.897, 0.000, 0.000},
    {6, "Compressor", 1.437, 0.000, 0.000},
    {7, "WavetableSynth", 0.247, 16.947, 0.000},
    {8, "Chorus", 7.930, 0.000, 0.000},
    {9, "Equalizer", 25.432, 0.000, 0.000},
    {15, "Folder", 0.950, 0.000, 0.000},
    {16, "Reverb", 6.454, 0.000, 0.000},
    {17, "BandLimitedSynth", 0.250, 124.837, 0.000},
    {18, "Sampler", 0.248, 6.191, 0.000},
    {19, "Glitch", 0.015, 0.000, 0.000},
    {20, "UnisonSynth", 0.101, 6.808, 4.337},
};
// clang-format on

// One-thread render seconds measured beside the costs.
inline constexpr MeasuredRender kMeasuredRenders[] = {
    {"built-in song", 2.655},
    {"ten columns of 32 copies", 0.320},
    {"ten columns of 8 copies, sparse notes", 0.145},
    {"every unit type", 0.674},
    {"one chord in rows of two seconds", 0.224},
};

}  // namespace qel
