// Helpers shared by the tests: units built from rows, unit blocks, checked
// modules, engines built from them, an in-memory WAV sink, captured console
// text and a scriptable test unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/renderer.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "engine/unit.h"
#include "song/module_writer.h"

namespace qel::test {

// Cells written the way a song lists them: one vector per row.
using Rows = std::vector<std::vector<std::uint8_t>>;

// The column-major cells a block holds for `rows` (all of one width): cell j
// of row i at j × rows + i. Sized exactly, so a unit that reads past its
// block shows up under the address sanitizer.
std::vector<std::uint8_t> ColumnMajor(const Rows& rows);

// A unit of class T over `rows`, ticked once (its first row applied).
template <class T>
std::unique_ptr<T> MakeTicked(const Rows& rows) {
  const std::vector<std::uint8_t> cells = ColumnMajor(rows);
  auto unit = std::make_unique<T>(static_cast<int>(rows.size()), cells.data());
  unit->Tick();
  return unit;
}

inline std::vector<StereoFrame> Frames(int count, float left, float right) {
  return std::vector<StereoFrame>(static_cast<std::size_t>(count), StereoFrame{left, right});
}

// Renders `buffer` in place through `unit`.
inline bool RenderAll(Unit& unit, std::vector<StereoFrame>& buffer) {
  return unit.Render(buffer.data(), static_cast<int>(buffer.size()));
}

// Renders `frames` frames of `unit` into a buffer prefilled with a value no
// unit writes, so frames a unit forgets to clear show up.
std::vector<StereoFrame> RenderFrames(Unit& unit, int frames, bool* result = nullptr);

// The plan of one unit block of `type` with `voices` note columns (0 for
// types without voices) over `rows`, active in every row.
UnitPlan Block(std::uint8_t type, Rows rows, std::uint8_t voices = 0);

// `count` rows of the type's full width, every cell `value`.
Rows FilledRows(std::uint8_t type, std::uint8_t voices, int count, std::uint8_t value);

// The bytes a unit's constructor reads for `unit`, as the module writer
// puts them after the block header: a Sampler's bank, then the column-major
// cells.
std::vector<std::uint8_t> UnitCells(const UnitPlan& unit);

// A module with one master track unit (type 0) and nothing else.
ModulePlan SilentPlan(std::int32_t rows);

// A module of `rows` rows whose unit k has type types[k] (types[0] is the
// master track) with one row of zero cells and the given active rows, in the
// given render order with the given routes: a graph for tests to fill with
// test units.
ModulePlan GraphPlan(const std::vector<std::uint8_t>& types, std::vector<std::uint8_t> order,
                     std::vector<RoutePlan> routes, std::int32_t rows, std::uint16_t first_active = 0,
                     std::uint16_t last_active = 65535);

// Reads bytes that must form a valid module (fails the test otherwise).
SongModule MustRead(const std::vector<std::uint8_t>& bytes);

// A started engine over `module`, with the random source restarted first so
// every test sees a fresh process's draws.
std::unique_ptr<SongEngine> Start(const SongModule& module);

class MemorySink : public WavSink {
 public:
  bool Write(const void* data, std::size_t size, std::string* error) override;
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override;
  std::vector<std::uint8_t> bytes;
};

// A console stream whose text can be read back.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  std::FILE* file() const { return file_; }
  std::string Text() const;

 private:
  std::FILE* file_;
};

// A unit that writes `value` into every frame (or adds it to what was routed
// in), counts its renders and returns `result`.
class TestUnit : public Unit {
 public:
  explicit TestUnit(float value, bool result = true, bool add = false) : value_(value), result_(result), add_(add) {}
  void Tick() override { ++ticks; }
  bool Render(StereoFrame* buffer, int frames) override;
  int ticks = 0;
  int renders = 0;
  std::vector<float> first_input;  // left sample of frame 0 at each render

 private:
  float value_;
  bool result_;
  bool add_;
};

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// Runs a command line through the shell and returns its exit status.
int RunCommand(const std::string& command);

// What a program run printed, and how it ended.
struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// Runs `program args` in `dir`, capturing standard output and standard error
// in files there.
ProgramRun RunProgram(const std::string& program, const std::string& dir, const std::string& args);

// A whole file's bytes as a string; "" when it cannot be read.
std::string Slurp(const std::string& path);

bool PathExists(const std::string& path);

std::string TempDir();

}  // namespace qel::test
