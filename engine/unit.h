// The unit interface every instrument and effect implements, and the values
// shared by the whole engine: the buffer size and the cell values with a
// meaning of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/audio_frame.h"

namespace qel {

// Frames in one unit buffer: two seconds, the longest row a module can ask
// for (tempo × lines per beat ≥ 30).
inline constexpr int kUnitBufferFrames = 2 * kSampleRate;

// 60 s of frames; a row lasts kFramesPerMinute / (tempo × lines per beat).
inline constexpr int kFramesPerMinute = 60 * kSampleRate;

// The cell value that leaves a parameter as it is.
inline constexpr std::uint8_t kNoChange = 255;

// SharedDraws bits.
inline constexpr unsigned kDrawsRandomSource = 1;
inline constexpr unsigned kDrawsNoiseCursor = 2;

// The NoteByte that releases a note.
inline constexpr std::uint8_t kNoteOff = 255;

// An instrument or effect. Tick applies the unit's next row of cells; Render
// fills or processes `frames` frames of the unit's own buffer and returns true
// when the result is to be routed on. Samples are in full scale 1.0.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual void Tick() = 0;
  virtual bool Render(StereoFrame* buffer, int frames) = 0;

  // Applies `row` (a row of the unit's cells, as its block lays them out) at
  // once, as Tick applies the unit's next row, leaving the row cursor where
  // it is: a player plays notes from the computer keyboard through it. The
  // instruments take it; other units ignore it.
  virtual void ApplyRow(const std::uint8_t* /*row*/) {}

  // For a scheduler that renders units on several threads.
  //
  // The shared generators any of the unit's renders may draw from: units
  // that draw from the same one render in turn, in row and render order, so
  // the draws keep their order. Fixed for the unit's life.
  virtual unsigned SharedDraws() const { return 0; }

  // A unit whose Render clears the buffer and then adds independent parts
  // (voices) into it one after another, each part's sample in one addition
  // per channel, can expose those parts: part p renders alone into a cleared
  // buffer with RenderPart, which returns whether it added anything, and
  // the parts that did are added in part order (0 + a + b == (0 + a) +
  // (0 + b) for floats, the buffer never being −0 after the first add).
  // PartsResult is what Render would return. 0 parts: Render only; a unit
  // whose parts draw from a shared generator has none.
  virtual int PartCount() const { return 0; }
  virtual bool RenderPart(int /*part*/, StereoFrame* /*buffer*/, int /*frames*/) { return false; }
  virtual bool PartsResult() const { return false; }
  // Parts that also tick apart, in PartGroups() groups of equally many
  // consecutive parts: TickGroup(g) applies the next row's cells to group g's
  // parts alone, and Tick is every group's TickGroup (in any order). A
  // scheduler may then run each group's rows one after another apart from
  // the other groups, rows apart, and add a row's parts once every group has
  // rendered it. 0: the parts tick together in Tick.
  virtual int PartGroups() const { return 0; }
  virtual void TickGroup(int /*group*/) {}

  // A unit with code in two forms, the build's baseline vectors and 256-bit
  // ones where the processor has them (the same bits either way), runs the
  // wide form unless told otherwise; tests render both.
  virtual void UseWideVectors(bool /*on*/) {}

  // What the unit found in its block that the program should show, one line
  // each (a sample that decodes to nothing); the engine puts the unit's index
  // and class name before each line.
  virtual std::vector<std::string> LoadWarnings() const { return {}; }
};

}  // namespace qel
