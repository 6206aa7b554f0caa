// The frame every unit buffer holds and the rate all audio runs at.
#pragma once

namespace qel {

// Frames per second of everything the engine computes.
inline constexpr int kSampleRate = 44100;
// The same rate as a double, for the scalings that divide by it.
inline constexpr double kSampleRateHz = kSampleRate;
// Half the rate, 22,050 Hz: the highest frequency the frames can hold.
inline constexpr double kNyquistHz = kSampleRateHz / 2;

struct StereoFrame {
  float left;
  float right;
};

}  // namespace qel
