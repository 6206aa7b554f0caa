// Stems: in the same pass as the mix, one WAV per unit holding, row by row,
// what that unit sent on its routes, converted like the mix, and the mix
// itself. Watching the units leaves the mix untouched.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/encoder.h"
#include "app/frame_window.h"
#include "app/output_sinks.h"
#include "app/renderer.h"
#include "app/wav_header.h"
#include "engine/song_engine.h"
#include "platform/files.h"

namespace qel {

// The samples of the stems beside a render in `output` format: always
// 32-bit float, the values before rounding as --float writes them. A unit
// may run well past full scale before the mix's amounts bring it down (a bus
// compressor's make-up gain); 16-bit stems would clamp it, and the clamped
// stems would no longer add up to the mix.
SampleFormat StemFormat(SampleFormat output);

// The same for stems through the encoder: a WAV's are float whatever the
// output's bits; FLAC has no float samples and the lossy containers store
// floats already, so those keep the output's options (and a stem that clips
// is reported).
EncodeOptions StemEncodeOptions(const EncodeOptions& output);

// Every stem's unit (-1: the mix, last) and file name: a file for every unit
// slot that holds a unit, named as StemWriter::StemName names it but with
// `extension` (".wav", ".flac", ...).
std::vector<std::pair<int, std::string>> StemNames(const SongEngine& engine, const std::vector<std::string>& names,
                                                   const char* extension);

// One stem: its file and what its unit sends in the row being made.
struct StemFile {
  int unit = -1;  // -1: the mix
  std::string path;
  OutputFile file;
  std::vector<StereoFrame> row;  // what the unit sent in this row
  bool sent = false;             // in this row

  // What the unit sent in `buffer`: the row itself at its first send of the
  // row, else added. A unit listed twice in the render order sends twice in
  // a row: its stem holds the sum, added as floats like a route of amount
  // 255 would.
  void Add(const StereoFrame* buffer, int frames);
  // The row's `frames` frames (at most the row's size) for the file: the mix
  // (unit 0's buffer) for the mix's stem, else what the unit sent, silence
  // when it sent nothing. The next row starts unsent.
  const StereoFrame* TakeRow(const SongEngine& engine, std::size_t frames);
};

// The stems of either kind (`Stem`, a StemFile with what its kind adds), in
// the order StemNames gives, and each unit's.
template <class Stem>
class StemFiles : public StemSink {
 public:
  std::vector<std::string> paths() const override {
    std::vector<std::string> out;
    for (const auto& stem : stems_) out.push_back(stem->path);
    return out;
  }
  bool has_stream() const override {
    return std::any_of(stems_.begin(), stems_.end(), [](const auto& stem) { return stem->file.is_stream(); });
  }
  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override {
    by_unit_[static_cast<std::size_t>(unit)]->Add(buffer, frames);
  }

 protected:
  // Creates `dir` if it does not exist and opens a stem there for every unit
  // slot that holds a unit and for the mix, each row `row_frames` long;
  // `open_rest(stem, error)` makes ready what the kind adds. A failure names
  // its file in failed_path() (empty when the directory itself failed).
  template <class OpenRest>
  bool OpenFiles(const std::string& dir, const SongEngine& engine, const std::vector<std::string>& names,
                 const char* extension, std::size_t row_frames, OpenRest open_rest, std::string* error) {
    if (!MakeDirectory(dir, error)) return false;
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    by_unit_.assign(static_cast<std::size_t>(engine.unit_count), nullptr);
    for (const auto& [unit, name] : StemNames(engine, names, extension)) {
      auto stem = std::make_unique<Stem>();
      stem->unit = unit;
      stem->path = prefix + name;
      stem->row.assign(row_frames, StereoFrame{0.0f, 0.0f});
      if (!stem->file.Open(stem->path, error) || !open_rest(*stem, error)) {
        failed_path_ = stem->path;
        return false;
      }
      if (unit >= 0) by_unit_[static_cast<std::size_t>(unit)] = stem.get();
      stems_.push_back(std::move(stem));
    }
    return true;
  }

  std::vector<std::unique_ptr<Stem>> stems_;
  std::vector<Stem*> by_unit_;  // null for empty slots
};

// A float WAV stem, and whether it ever sounded.
struct StemWriterStem : StemFile {
  bool sounded = false;  // in any row: a sample that is not zero
};

class StemWriter : public StemFiles<StemWriterStem> {
 public:
  // Creates `dir` if it does not exist and opens an output file there for
  // every unit slot that holds a unit, and for the mix. The engine must be
  // started; WriteHeaders() (or Start) then starts the files and Watch() hooks
  // the writer into the engine. A failure names its file in failed_path() (empty when
  // the directory itself failed). A unit with a name in `names` (a song
  // source's) has its stem named after it, else after its type.
  bool Open(const std::string& dir, SongEngine& engine, SampleFormat format, std::string* error,
            const std::vector<std::string>& names = {});
  // The headers: with the final sizes when `known_frames` is given (needed
  // when a stem is a stream), otherwise placeholders that Finish fills in.
  bool WriteHeaders(std::int64_t known_frames, std::string* error);
  // Writes only the window's frames of the render, as RenderOptions' window;
  // a stem that stays silent there is removed.
  void Window(const FrameWindow& window) { window_ = window; }
  bool Start(std::int64_t known_frames, std::string* error) override { return WriteHeaders(known_frames, error); }
  // Float stems keep every value: none is clamped.
  std::vector<std::pair<std::string, EncodeReport>> Reports() const override { return {}; }

  bool RowDone(const SongEngine& engine, int frames, std::string* error) override;

  // Fills in the sizes and completes every stem with sound, and the mix;
  // stems that stayed silent are removed. Nothing is renamed yet: Commit()
  // hands the complete files over to be renamed with the main output.
  bool Finish(std::string* error) override;

  // "07-UnisonSynth.wav" or "07-pad.wav": the index padded to the digits of
  // the largest one (at least two), then the unit's name or class name.
  static std::string StemName(int unit, int unit_count, std::string_view class_name);

 private:
  SampleFormat format_ = SampleFormat::kPcm16;
  std::vector<std::uint8_t> samples_;
  std::uint32_t frames_ = 0;   // written
  std::int64_t rendered_ = 0;  // rows' frames seen, written or not
  FrameWindow window_;
};

}  // namespace qel
