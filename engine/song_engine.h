// The engine built from one song module: its units, their buffers and the
// per-row mixing graph.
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

// Sees what each rendered unit sends on its routes: called once per unit
// render whose result is routed on, with the unit's buffer as Render left it.
// Tools use it (stems); the engine itself never sets one.
class UnitObserver {
 public:
  virtual ~UnitObserver() = default;
  virtual void UnitRendered(int unit, const StereoFrame* buffer, int frames) = 0;
};

struct SongEngine {
  // Timing, from the header and then the master track.
  int tempo = 0;
  int lines_per_beat = 0;
  int row_length = 0;  // frames in the current row
  int song_length = 0;

  // Units and graph; the views point into the module.
  int unit_count = 0;
  std::vector<std::unique_ptr<Unit>> units;  // empty slots for types without a class
  std::span<const std::uint8_t> unit_types;
  std::span<const std::uint8_t> render_order;
  std::vector<std::uint32_t> first_active_rows;
  std::vector<std::uint32_t> last_active_rows;
  std::span<const Route> routes;

  // The master track's columns, read where they lie in the module.
  MasterTrack master;

  // Row state.
  int row_position = 0;  // rows started
  std::uint8_t master_volume = 254;

  // One buffer of `buffer_frames` frames per unit slot, back to back; unit
  // 0's buffer is the mix. StartEngine gives each kUnitBufferFrames, room for
  // any row; a caller that renders only shorter rows (the fuzzer) may size
  // them to its longest.
  int buffer_frames = kUnitBufferFrames;
  std::vector<StereoFrame> buffers;
  std::vector<std::uint8_t> has_input;

  // Load-time notes for the program to show, one line each, naming the unit
  // (a sampler slot that decoded to nothing, so its notes are silent).
  std::vector<std::string> warnings;

  // Null unless a tool watches the units; one test per rendered unit and row.
  UnitObserver* observer = nullptr;

  // Set by UseThreads: renders the rows on several threads, the same bytes.
  std::unique_ptr<RowScheduler> scheduler;

  StereoFrame* Buffer(int unit) {
    return buffers.data() + static_cast<std::size_t>(unit) * static_cast<std::size_t>(buffer_frames);
  }
};

// Opens the audio device (five tested steps and a buffer clear), builds the
// shared tables, loads the module and allocates the buffers. False, with the
// engine left empty, when a device step fails. `module` must be a checked
// view (ReadModule) and outlive the engine.
bool StartEngine(SongEngine& engine, AudioDevice& device, const SongModule& module);

// Fills the engine from the module and creates the units in unit order.
bool LoadModule(SongEngine& engine, const SongModule& module);

// The longest row the song can ask for: the header's, or one the master
// track sets.
int LongestRow(const SongEngine& engine);

// Renders the rows on `threads` threads from now on (1: on the calling
// thread). The output stays byte for byte the same. Call after StartEngine.
void UseThreads(SongEngine& engine, int threads);

// One row of the graph: clears every buffer's first `frames` frames and every
// flag, renders the units in render order and routes their output, then
// copies unit 0's buffer into `out`.
void RenderRow(SongEngine& engine, StereoFrame* out, int frames);

}  // namespace qel
