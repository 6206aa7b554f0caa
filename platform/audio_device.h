// The audio output device that start-up opens and prepares but never plays.
// Only the outcome of its first five steps matters: a failing step stops
// start-up before any table is built, and the song file gets only its header.
#pragma once

#include <cstdint>

#include "dsp/audio_frame.h"

namespace qel {

// The PCM format the device's primary and secondary buffers are set to.
struct DeviceFormat {
  std::uint16_t format_tag = 1;  // PCM
  std::uint16_t channels = 2;
  std::uint32_t samples_per_second = kSampleRate;
  std::uint32_t bytes_per_second = kSampleRate * 4;
  std::uint16_t block_align = 4;
  std::uint16_t bits_per_sample = 16;
};

// Cooperative level asked for: priority.
inline constexpr int kPriorityLevel = 2;
// Secondary buffer: position notification, global focus, current position.
inline constexpr std::uint32_t kSecondaryBufferFlags = 0x18100;
// Two seconds of the device format.
inline constexpr std::uint32_t kSecondaryBufferBytes = 2 * kSampleRate * 4;

// The five tested steps and the buffer clear, each returning 0 on success.
// This platform has no such device; the default implementation stands in for
// it and reports success for every step, which is what start-up does when the
// device is left out. Tests derive from it to make a step fail.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual int Create() { return 0; }
  virtual int SetCooperativeLevel(void* /*window*/, int /*level*/) { return 0; }
  virtual int CreatePrimaryBuffer() { return 0; }
  virtual int SetPrimaryFormat(const DeviceFormat& /*format*/) { return 0; }
  virtual int CreateSecondaryBuffer(std::uint32_t /*flags*/, std::uint32_t /*bytes*/, const DeviceFormat& /*format*/) {
    return 0;
  }
  // Locks the whole secondary buffer, zeroes it and unlocks it; not tested.
  virtual void ClearSecondaryBuffer() {}
};

// The window handed to the cooperative level: this platform has none.
inline void* ForegroundWindow() { return nullptr; }

}  // namespace qel
