// The plain WAV and the encoded main outputs.
#include "app/main_sinks.h"

#include <cstdio>

#include "app/messages.h"
#include "app/stems.h"

namespace qel {
namespace {

// The stems (null: none) started, a failure said at its stem.
ExitStatus StartStems(StemSink* stems, std::int64_t known_frames) {
  std::string error;
  if (stems == nullptr || stems->Start(known_frames, &error)) return std::nullopt;
  Complain(stems->failed_path(), error);
  return kExitIo;
}

}  // namespace

bool PlainWavSink::OpenStems(const std::string& dir, SongEngine& engine, const std::vector<std::string>& names,
                             std::unique_ptr<StemSink>* stems, std::string* error) {
  auto writer = std::make_unique<StemWriter>();
  const bool opened = writer->Open(dir, engine, StemFormat(job_.format), error, names);
  writer->Window(job_.window);
  *stems = std::move(writer);
  return opened;
}

ExitStatus PlainWavSink::Start(StemSink* stems, RenderOptions* rows) {
  // A pipe, device, FIFO or socket gets its sizes up front, so its tail runs
  // the whole length.
  const bool streaming = job_.to_stdout || file_.is_stream() || (stems != nullptr && stems->has_stream());
  rows->full_tail = streaming;
  rows->known_frames = streaming ? job_.most_frames : -1;
  return StartStems(stems, rows->known_frames);
}

WavSink& PlainWavSink::row_bytes() {
  if (job_.to_stdout) return stdout_bytes_;
  return file_bytes_;
}

void PlainWavSink::ReportClipping(const RenderReport& rows) const {
  qel::ReportClipping(name(), rows.clipped_samples, rows.first_clipped_row);
}

EncodedSink::EncodedSink(const RenderJob& job, const OutputChoice& choice, const LevelChoice& level)
    : MainSink(job.output_path),
      job_(job),
      choice_(choice),
      level_(level),
      file_bytes_(file_),
      scratch_bytes_(scratch_),
      mix_encoder_(encoder_) {}

ByteOutput* EncodedSink::final_bytes() {
  if (job_.to_stdout) return &stdout_bytes_;
  return &file_bytes_;
}

ExitStatus EncodedSink::Open(RenderOptions* rows) {
  // A pipe, device, FIFO or socket gets a WAV with its sizes up front; every
  // other file is encoded whole into a scratch file and then copied there.
  const Container container = choice_.encode.format.container;
  via_scratch_ = (job_.to_stdout || file_.is_stream()) && (container != Container::kWav || choice_.replaygain);
  if (file_.is_stream() && !via_scratch_) {
    rows->full_tail = true;
    choice_.encode.known_frames = job_.most_frames;
  }
  std::string error;
  if (via_scratch_ && !scratch_.Open(ScratchTarget(container), &error)) {
    Complain("temporary file", error);
    return kExitIo;
  }
  if (const ExitStatus status = OpenEncoder()) return status;
  EncodedFinish how;
  how.scratch = via_scratch_ ? &scratch_ : nullptr;
  how.final_bytes = final_bytes();
  how.meter = choice_.normalize || choice_.replaygain ? &loudness_ : nullptr;
  how.replaygain = choice_.replaygain;
  how.decode_after = choice_.normalize && IsLossy(container) && !job_.to_stdout && !file_.is_stream();
  how.container = container;
  how.tags = &choice_.encode.tags;
  how.trial = level_.trial;
  finished_.emplace(target_, file_, how);
  return std::nullopt;
}

// The encoder, and the loudness meter over what it writes when a loudness
// target or ReplayGain tags need it.
ExitStatus EncodedSink::OpenEncoder() {
  const bool metered = choice_.normalize || choice_.replaygain;
  std::string error;
  if ((metered && !loudness_.Open(choice_.encode.format.rate_hz, &error)) ||
      !encoder_.Open(via_scratch_ ? &scratch_bytes_ : final_bytes(), choice_.encode, kUnitBufferFrames,
                     metered ? &loudness_ : nullptr, &error)) {
    EndIfOutOfMemory(error);
    Complain(name(), error);
    return kExitBadInput;
  }
  return std::nullopt;
}

bool EncodedSink::OpenStems(const std::string& dir, SongEngine& engine, const std::vector<std::string>& names,
                            std::unique_ptr<StemSink>* stems, std::string* error) {
  // The encoders cut the window as the main one does: the options carry it.
  auto encoded = std::make_unique<EncodedStems>();
  const bool opened = encoded->Open(dir, engine, StemEncodeOptions(choice_.encode), error, names);
  *stems = std::move(encoded);
  return opened;
}

ExitStatus EncodedSink::Start(StemSink* stems, RenderOptions*) {
  // Each stem's encoder announces what its own options say.
  return StartStems(stems, -1);
}

bool EncodedSink::Finish(std::string* where, std::string* error) {
  *where = name();
  return mix_encoder_.Finish(error) && finished_->Finish(where, error);
}

bool EncodedSink::BeforeRename(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths,
                               std::string* where, std::string* error) {
  return finished_->BeforeRename(files, paths, where, error);
}

void EncodedSink::ReportClipping(const RenderReport&) const {
  qel::ReportClipping(name(), encoder_.report().clipped_samples, encoder_.report().first_clipped_row);
}

// The closing line of --normalize: what the first pass measured, the gain it
// chose and what the written file measures, and a plain word when the
// ceiling kept the target out of reach.
void EncodedSink::ReportLevel() const {
  if (!choice_.normalize) return;
  const Loudness& after = finished_->after();
  const std::string out_of_reach = OutOfReachWarning(choice_, level_, after);
  if (!out_of_reach.empty()) Complain(name(), out_of_reach);
  if (job_.quiet) return;
  std::fprintf(job_.console,
               " Loudness %.1f LUFS, true peak %.1f dBTP; gain %+.2f dB; now %.1f LUFS, true peak %.1f dBTP\n",
               level_.before.integrated_lufs, level_.before.true_peak_dbtp, level_.gain_db, after.integrated_lufs,
               after.true_peak_dbtp);
  std::fflush(job_.console);
}

std::unique_ptr<MainSink> MakeMainSink(const RenderJob& job, const OutputChoice& choice, const LevelChoice& level) {
  if (choice.own_wav) return std::make_unique<PlainWavSink>(job);
  return std::make_unique<EncodedSink>(job, choice, level);
}

}  // namespace qel
