// The two kinds of sink a render writes into: the main output (the mix) and
// the stems beside it. Each kind has two implementations, the row loop's own
// WAV and the encoder's containers, chosen once from the output options; the
// render drives whichever it got through these interfaces alone, and ends
// them all in the one finish-and-commit sequence (app/output_commit.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/encoder.h"
#include "app/messages.h"
#include "app/output_commit.h"
#include "app/renderer.h"
#include "engine/song_engine.h"
#include "platform/files.h"

namespace qel {

// The stems: one file per unit that sent sound, and the mix, fed by the
// engine's observer calls and finished and committed with the main output.
class StemSink : public RowObserver, public FinishedFiles {
 public:
  // Every stem's path, the mix's last, as Open made them.
  virtual std::vector<std::string> paths() const = 0;
  // True when a stem is a pipe, device, FIFO or socket, which only appends.
  virtual bool has_stream() const = 0;
  // Once the render's length is settled: the files started, with their sizes
  // up front when `known_frames` is given (-1: filled in by Finish).
  virtual bool Start(std::int64_t known_frames, std::string* error) = 0;
  // Each written stem's path and the samples its encoder clamped; none for
  // stems that keep every value.
  virtual std::vector<std::pair<std::string, EncodeReport>> Reports() const = 0;
  // Makes the stems the engine's observer: they see each row last.
  void Watch(SongEngine& engine) { engine.observer = this; }
};

// The main output: its file (or standard output) opened by the render, made
// ready, fed row by row and then, as a MainOutput, finished and committed.
class MainSink : public MainOutput {
 public:
  explicit MainSink(const std::string& path) : target_(file_, path) {}

  // The output file, before Open: opened by the render, after the output
  // line.
  OutputFile& file() { return file_; }
  // The output as messages name it: its path, or "standard output".
  std::string name() const { return target_.name(); }

  // What the output needs beyond its file (a scratch file, a meter, the
  // encoder), the row loop's options set to fit; says what failed.
  virtual ExitStatus Open(RenderOptions* rows) = 0;
  // The stems that go beside this output, opened in `dir` (made if missing);
  // false with `error` set, the stems' failed_path() naming the file (empty:
  // the directory). `names` as in StemWriter::Open.
  virtual bool OpenStems(const std::string& dir, SongEngine& engine, const std::vector<std::string>& names,
                         std::unique_ptr<StemSink>* stems, std::string* error) = 0;
  // Once the stems (null: none) are open: the sizes each file announces up
  // front, and the stems started; says what failed.
  virtual ExitStatus Start(StemSink* stems, RenderOptions* rows) = 0;
  // Where the row loop writes its own WAV bytes.
  virtual WavSink& row_bytes() = 0;
  // Puts the output in front of the engine's observers (the stems), if it
  // takes its rows from there.
  virtual void Watch(SongEngine& engine) = 0;
  // The closing words once committed: the samples clamped (the row loop's
  // count in `rows`), and the level a loudness target reached.
  virtual void ReportClipping(const RenderReport& rows) const = 0;
  virtual void ReportLevel() const {}

  // As the commit sequence sees it (MainOutput): the output's file is what
  // Commit hands over, and Finish also ends whatever still takes rows.
  void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const override {
    target_.Commit(files, paths);
  }

 protected:
  OutputFile file_;
  PlainOutput target_;
};

}  // namespace qel
