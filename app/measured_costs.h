// Each unit type's cost for --info's estimate, in ns per frame on one thread,
// and the renders it was held against. Written by bench/unit_costs.cpp:
//   build/bench/qel_bench --write-costs=app/measured_costs.h
// on a Release build of an otherwise idle machine. Run it again after speed
// work or when a unit type is added, and commit the result; do not edit.
#pragma once

#include "app/unit_cost.h"

namespace qel {

inline constexpr double kMeasuredEngineNsPerUnitFrame = 0.463;

// type, class, per frame, per sounding column, per copy
// clang-format off
inline constexpr UnitCost kUnitCosts[] = {
    {1, "DrumSynth", 19.999, 0.000, 0.000},
    {2, "Clipper", 0.580, 0.000, 0.000},
    {3, "MonoSynth", 0.367, 9.228, 0.000},
    {4, "Filter", 7.880, 0.000, 0.000},
    {5, "Delay", 1.920, 0.000, 0.000},
    {6, "Compressor", 1.443, 0.000, 0.000},
    {7, "WavetableSynth", 0.249, 16.524, 0.000},
    {8, "Chorus", 6.570, 0.000, 0.000},
    {9, "Equalizer", 23.813, 0.000, 0.000},
    {15, "Folder", 0.927, 0.000, 0.000},
    {16, "Reverb", 6.507, 0.000, 0.000},
    {17, "BandLimitedSynth", 0.252, 127.981, 0.000},
    {18, "Sampler", 0.253, 6.486, 0.000},
    {19, "Glitch", 0.015, 0.000, 0.000},
    {20, "UnisonSynth", 0.108, 7.281, 3.225},
};
// clang-format on

// One-thread render seconds measured beside the costs.
inline constexpr MeasuredRender kMeasuredRenders[] = {
    {"built-in song", 2.267},
    {"ten columns of 32 copies", 0.268},
    {"ten columns of 8 copies, sparse notes", 0.126},
    {"every unit type", 0.690},
    {"one chord in rows of two seconds", 0.195},
};

}  // namespace qel
