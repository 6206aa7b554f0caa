// The unit interface every instrument and effect implements, and the types
// shared by the whole engine: the stereo frame, the buffer size and the row
// table that each unit keeps of its cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

// Frames per second of everything the engine computes.
inline constexpr int kSampleRate = 44100;

// Frames in one unit buffer: two seconds, the longest row a module can ask
// for (tempo × lines per beat ≥ 30).
inline constexpr int kUnitBufferFrames = 88200;

// 60 s of frames; a row lasts kFramesPerMinute / (tempo × lines per beat).
inline constexpr int kFramesPerMinute = 2646000;

// The cell value that leaves a parameter as it is.
inline constexpr std::uint8_t kNoChange = 255;

// The NoteByte that releases a note.
inline constexpr std::uint8_t kNoteOff = 255;

struct StereoFrame {
  float left;
  float right;
};

// Row-major copy of a block's column-major cells. Byte j of row i is the
// block's cell j × rows + i; bytes from `columns` up to `width` stay 0 and are
// never read by the units.
class RowTable {
 public:
  RowTable(const std::uint8_t* cells, int rows, int columns, int width);

  // The next row to apply, or nullptr once every row has been applied. The
  // cursor advances by one row per call.
  const std::uint8_t* Next();

  int row_count() const { return row_count_; }
  int row_cursor() const { return row_cursor_; }

 private:
  int row_cursor_ = 0;
  int row_count_ = 0;
  int width_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// An instrument or effect. Tick applies the unit's next row of cells; Render
// fills or processes `frames` frames of the unit's own buffer and returns true
// when the result is to be routed on. `scale` is the full-scale level (always
// 1.0 in the engine): units divide what they read by it and multiply what
// they write by it.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual void Tick() = 0;
  virtual bool Render(StereoFrame* buffer, int frames, float scale) = 0;

  // For a scheduler that renders units on several threads.
  //
  // True when the coming Render (after this row's Tick) may draw from the
  // shared random source or noise cursor: such units render one after
  // another in render order, so the draws keep their order.
  virtual bool DrawsShared() const { return false; }

  // A unit whose Render clears the buffer and then adds independent parts
  // (voices) into it one after another, each part's sample in one addition
  // per channel, can expose those parts: part p renders alone into a cleared
  // buffer with RenderPart, which returns whether it added anything, and
  // the parts that did are added in part order (0 + a + b == (0 + a) +
  // (0 + b) for floats, the buffer never being −0 after the first add).
  // PartsResult is what Render would return. 0 parts: Render only.
  virtual int PartCount() const { return 0; }
  virtual bool RenderPart(int /*part*/, StereoFrame* /*buffer*/, int /*frames*/) { return false; }
  virtual bool PartsResult() const { return false; }
};

}  // namespace qel
