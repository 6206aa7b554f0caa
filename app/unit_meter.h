// Per-unit levels over a render, and the warnings a musician can act on: a
// unit that played notes or took input yet stayed silent, with the likely
// cause when its settings show one, and a unit that clips its own stem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_window.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"

namespace qel {

class UnitMeter : public RowObserver {
 public:
  explicit UnitMeter(int unit_count);
  // Makes the meter the engine's observer: the one it had (the encoder, the
  // stems, or none) sees every call after it.
  void Watch(SongEngine& engine) {
    next_ = engine.observer;
    engine.observer = this;
  }
  // Meters only the window's frames of the render: the part written.
  void Window(const FrameWindow& window) { window_ = window; }

  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override;
  bool RowDone(const SongEngine& engine, int frames, std::string* error) override;
  // Every unit's buffer of every row is read, so the rows are made one by one.
  bool WatchesUnits() const override { return true; }

  struct Level {
    std::int64_t frames = 0;   // rendered and routed on
    float peak = 0.0f;         // largest |sample|, 1.0 = the mix's full scale at volume 254
    std::int64_t clipped = 0;  // samples beyond full scale
  };
  const std::vector<Level>& levels() const { return levels_; }
  // The rows with frames in the window: [first_row, end_row); end_row -1 when
  // none had.
  std::int64_t first_row() const { return first_row_; }
  std::int64_t end_row() const { return end_row_; }

 private:
  std::vector<Level> levels_;
  RowObserver* next_ = nullptr;
  FrameWindow window_;
  std::int64_t rendered_ = 0;  // frames of the rows done
  std::int64_t row_ = 0;
  std::int64_t first_row_ = 0;
  std::int64_t end_row_ = -1;
};

// The warnings of a finished render: units with notes (or input) that stayed
// below −90 dBFS, instruments that peak more than 30 dB below the loudest
// one, and units whose own stem clips on more than 1 % of its samples. `names` are a song source's unit names, or
// empty. Notes count in rows [first_row, end_row) (end_row -1: to the last), the rows metered.
std::vector<std::string> LevelWarnings(const SongModule& module, const std::vector<UnitMeter::Level>& levels,
                                       const std::vector<std::string>& names, std::int64_t first_row = 0,
                                       std::int64_t end_row = -1);

}  // namespace qel
