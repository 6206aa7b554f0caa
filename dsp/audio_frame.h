// The frame every unit buffer holds and the rate all audio runs at.
#pragma once

namespace qel {

// Frames per second of everything the engine computes.
inline constexpr int kSampleRate = 44100;
// The same rate as a double, for the scalings that divide by it.
inline constexpr double kSampleRateHz = kSampleRate;

struct StereoFrame {
  float left;
  float right;
};

}  // namespace qel
