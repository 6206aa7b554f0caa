// The engine built from one song module: its units, their buffers, the row
// step and the per-row mixing graph.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/row_scheduler.h"
#include "engine/song_module.h"
#include "engine/unit.h"

namespace qel {

class AudioDevice;
struct SongEngine;

// Watches the rows as they are made (the stems). Tools set one; the engine
// itself never does.
class RowObserver {
 public:
  virtual ~RowObserver() = default;
  // From RenderRow, once per unit render whose result is routed on, with the
  // unit's buffer as Render left it.
  virtual void UnitRendered(int unit, const StereoFrame* buffer, int frames) = 0;
  // From the loop that drives the rows, once a row is mixed and written: the
  // mix (unit 0's buffer) and the units' buffers still hold the row. False
  // with `error` set stops the render. An observer of the units alone keeps
  // this one.
  virtual bool RowDone(const SongEngine& /*engine*/, int /*frames*/, std::string* /*error*/) { return true; }
  // False for an observer that reads only the mix in RowDone: the rows can
  // then be rendered ahead on several threads, and UnitRendered is not
  // called.
  virtual bool WatchesUnits() const { return true; }
};

struct SongEngine {
  // Timing and level: the header's beat, then what the master track's rows set.
  MasterCursor master;
  int row_length = 0;  // frames in the current row
  int song_length = 0;
  int row_position = 0;  // rows started; those from song_length on are tail rows

  // Units and graph; the views point into the module.
  int unit_count = 0;
  std::vector<std::unique_ptr<Unit>> units;  // empty slots for types without a class
  std::span<const std::uint8_t> unit_types;
  std::span<const std::uint8_t> render_order;
  std::vector<std::uint32_t> first_active_rows;
  std::vector<std::uint32_t> last_active_rows;
  std::span<const Route> routes;

  // One buffer of `buffer_frames` frames per unit slot (kUnitBufferFrames,
  // unless LoadModule was asked for fewer), back to back; unit 0's buffer is
  // the mix.
  int buffer_frames = kUnitBufferFrames;
  std::vector<StereoFrame> buffers;
  std::vector<std::uint8_t> has_input;
  // RenderRow's own: 1 once a buffer holds the row (cleared, or written by
  // its first route), for the buffers it clears only when first needed.
  std::vector<std::uint8_t> row_started;

  // Load-time notes for the program to show, one line each, naming the unit
  // (a sampler slot that decoded to nothing, so its notes are silent).
  std::vector<std::string> warnings;

  // Null unless a tool watches the rows; one test per rendered unit and row.
  RowObserver* observer = nullptr;

  // Set by UseThreads: renders the rows on several threads, the same bytes.
  std::unique_ptr<RowScheduler> scheduler;

  // Rows the scheduler is rendering ahead of AdvanceRow, with the timing
  // each row starts with, oldest first from first_row_ahead (a ring as long
  // as the scheduler's); their mixes are in the scheduler.
  struct RowAhead {
    MasterCursor master;
    int row_length = 0;
    int row_position = 0;
  };
  std::vector<RowAhead> rows_ahead;
  std::size_t first_row_ahead = 0;
  // AdvanceRow calls still promised by PromiseRows.
  std::int64_t rows_promised = 0;

  StereoFrame* Buffer(int unit) {
    return buffers.data() + static_cast<std::size_t>(unit) * static_cast<std::size_t>(buffer_frames);
  }
};

// Opens the audio device (five tested steps and a buffer clear), builds the
// shared tables, loads the module and allocates the buffers. False, with the
// engine left empty, when a device step fails. `module` must be a checked
// view (ReadModule) and outlive the engine.
bool StartEngine(SongEngine& engine, AudioDevice& device, const SongModule& module);

// Fills the engine from the module at row 0: creates the units in unit order,
// collects their load warnings and allocates the buffers. Loading again
// starts the song over with fresh units, on one thread until UseThreads (the
// shared random source and noise cursor go on where they were). Each unit
// buffer holds `buffer_frames` frames: a caller that renders only rows that
// short (the fuzzer) may ask for less than the longest row.
void LoadModule(SongEngine& engine, const SongModule& module, int buffer_frames = kUnitBufferFrames);

// The row step, for whatever loop drives the rows (a render to a file, a
// player, a seek that renders silently from row 0): each call makes the next
// row. Rows past the song's last one go on as a tail: the units keep their
// state and nothing new is applied.
//
// Starts the next row. A song row lets every unit apply its next row of cells,
// then the master track's row sets the volume, the beat and the row length;
// then the row position advances.
void StartRow(SongEngine& engine);

// StartRow, then RenderRow of the whole row into `out`, which holds
// kUnitBufferFrames frames (the longest row). Returns the row's frames.
// On several threads with no observer of the units, the units run ahead and
// each call hands out the next row: the mix (in `out` and unit 0's buffer),
// row length, row position and master cursor are as the one-thread call
// leaves them; the units' own state and buffers are not. Without a promise
// the rows ahead are a batch rendered inside one call, and nothing runs
// between calls. A loop that uses AdvanceRow uses it for every row.
int AdvanceRow(SongEngine& engine, StereoFrame* out);

// A promise that the next `rows` AdvanceRow calls follow one another with
// nothing else touching the engine, its units or the shared random source and
// noise cursor in between (an observer's RowDone only reads the mix): their
// rows are then rendered as a pipeline, later rows while the caller takes
// the ones before, and never past the promise. HoldRows ends it early: it
// waits for the rows opened ahead, which the next calls hand out first, so
// nothing runs once it returns.
void PromiseRows(SongEngine& engine, std::int64_t rows);
void HoldRows(SongEngine& engine);

// The longest row the song can ask for: the header's, or one the master
// track sets.
int LongestRow(const SongEngine& engine);

// The cores this process may run on (its CPU mask, as the thread pool counts
// them): the default thread count of every program, and the most UseThreads
// starts.
int UsableCores();

// Renders the rows on `threads` threads from now on (1: on the calling
// thread), at most UsableCores(): more would only take turns on the same
// cores. The output stays byte for byte the same. Call after StartEngine.
void UseThreads(SongEngine& engine, int threads);

// One row of the graph: clears every buffer's first `frames` frames and every
// flag, renders the units in render order and routes their output, then
// copies unit 0's buffer into `out`.
void RenderRow(SongEngine& engine, StereoFrame* out, int frames);

}  // namespace qel
