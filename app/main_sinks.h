// The main output's two sinks: the plain WAV the row loop writes with its
// own header code, and every other output through the encoder, which takes
// the mix from the engine's observer calls on a thread of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/encoder.h"
#include "app/finished_output.h"
#include "app/level_target.h"
#include "app/output_choice.h"
#include "app/output_sinks.h"
#include "app/publish.h"
#include "app/render_job.h"
#include "app/wav_sinks.h"

namespace qel {

// Rows → mix → the WAV bytes of the row loop (16-bit or float) into a file
// or standard output, with float WAV stems beside it.
class PlainWavSink : public MainSink {
 public:
  explicit PlainWavSink(const RenderJob& job) : MainSink(job.output_path), job_(job), file_bytes_(file_) {}

  // The file is all it needs; its sizes wait for the stems (Start).
  ExitStatus Open(RenderOptions*) override { return std::nullopt; }
  bool OpenStems(const std::string& dir, SongEngine& engine, const std::vector<std::string>& names,
                 std::unique_ptr<StemSink>* stems, std::string* error) override;
  ExitStatus Start(StemSink* stems, RenderOptions* rows) override;
  WavSink& row_bytes() override;
  void Watch(SongEngine&) override {}
  void ReportClipping(const RenderReport& rows) const override;

  bool Finish(std::string* where, std::string* error) override { return target_.Finish(where, error); }
  bool BeforeRename(const std::vector<OutputFile*>&, const std::vector<std::string>&, std::string*,
                    std::string*) override {
    return true;
  }

 private:
  const RenderJob& job_;
  FileSink file_bytes_;
  StdoutSink stdout_bytes_;
};

// Rows → mix → an encoder (any container, a gain, a rate change, dither,
// tags, a loudness meter) into a file, standard output or, for a stream, a
// scratch file copied there at the end; the stems through encoders of their
// own.
class EncodedSink : public MainSink {
 public:
  // `choice` with the gain --normalize chose, `level` what it measured.
  EncodedSink(const RenderJob& job, const OutputChoice& choice, const LevelChoice& level);

  ExitStatus Open(RenderOptions* rows) override;
  bool OpenStems(const std::string& dir, SongEngine& engine, const std::vector<std::string>& names,
                 std::unique_ptr<StemSink>* stems, std::string* error) override;
  ExitStatus Start(StemSink* stems, RenderOptions* rows) override;
  // The row loop's own bytes go nowhere: the encoder writes the output.
  WavSink& row_bytes() override { return discarded_; }
  void Watch(SongEngine& engine) override { mix_encoder_.Watch(engine); }
  void ReportClipping(const RenderReport& rows) const override;
  void ReportLevel() const override;

  // The rows still on their way encoded, the encoder finished, then the
  // output's own last steps (app/finished_output.h).
  bool Finish(std::string* where, std::string* error) override;
  bool BeforeRename(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths, std::string* where,
                    std::string* error) override;

 private:
  ByteOutput* final_bytes();
  ExitStatus OpenEncoder();

  const RenderJob& job_;
  OutputChoice choice_;
  LevelChoice level_;
  bool via_scratch_ = false;  // a stream gets a file encoded whole first
  OutputFile scratch_;
  FileBytes file_bytes_;
  FileBytes scratch_bytes_;
  StdoutBytes stdout_bytes_;
  DiscardSink discarded_;
  LoudnessMeter loudness_;
  Encoder encoder_;
  MixEncoder mix_encoder_;                 // after the encoder: its thread ends first
  std::optional<EncodedOutput> finished_;  // from Open on
};

// The main output the job's choice names, `choice` and `level` as after
// --normalize's measuring passes.
std::unique_ptr<MainSink> MakeMainSink(const RenderJob& job, const OutputChoice& choice, const LevelChoice& level);

}  // namespace qel
