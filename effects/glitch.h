// Triggered glitch effect with four modes: 1 gate (rhythmic mute), 2 repeat
// (loop a captured stretch), 3 crush (amplitude steps and sample-and-hold),
// 4 slow-down (overlapping grains replaying the capture slower than real
// time). A trigger cell picks the mode and restarts its frame count.
#pragma once

#include <array>
#include <cstdint>

#include "engine/columns/glitch_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

class Glitch : public Unit {
 public:
  enum Mode : std::uint8_t { kPass = 0, kGate = 1, kRepeat = 2, kCrush = 3, kSlowDown = 4 };

  static constexpr std::uint8_t kNoTrigger = 255;
  // Capture buffer frames (3 s); mode 4 writes at most its first 2 s, mode 2
  // its first second.
  static constexpr int kCaptureFrames = 3 * kSampleRate;
  static constexpr std::uint32_t kSlowDownCaptureFrames = 2 * kSampleRate;
  static constexpr std::uint32_t kRepeatCaptureFrames = kSampleRate;

  Glitch(int row_count, const std::uint8_t* cells);
  void Tick() override;
  bool Render(StereoFrame* buffer, int frames) override;

 private:
  void Gate(StereoFrame* buffer, int frames);
  template <int kStyle>
  void Repeat(StereoFrame* buffer, int frames);
  void Crush(StereoFrame* buffer, int frames);
  void SlowDown(StereoFrame* buffer, int frames);
  StereoFrame CaptureAt(float position) const;

  RowTable rows_;
  // Run state, restarted by a trigger.
  std::uint8_t pending_trigger_ = kNoTrigger;
  std::uint32_t frame_counter_ = 0;
  // Input captured since the last trigger; zero-filled at construction, so a
  // frame no capture has written reads 0.
  std::array<StereoFrame, kCaptureFrames> capture_{};
  // Mode 4 grains: read positions in capture frames.
  float grain_position_ = 0.0f;
  float old_grain_position_ = 0.0f;
  float grain_start_ = 0.0f;
  int fade_counter_ = 0;
  // Mode 3 sample-and-hold.
  float held_left_ = 0.0f;
  float held_right_ = 0.0f;
  // Column bytes. The running mode is 0 (pass) until the first trigger; the
  // parameters no row has set yet read as 0, except the two the unit starts
  // at 1.
  std::uint8_t mode_ = kPass;
  std::uint8_t gate_length_ = 1;
  std::uint8_t repeat_length_ = 1;
  std::uint8_t repeat_style_ = 0;
  std::uint8_t crush_bits_ = 0;
  std::uint8_t hold_interval_ = 0;
  std::uint8_t speed_ = 0;
  std::uint8_t grain_length_ = 0;
};

}  // namespace qel
