// The two renders of a song into files, each ending in the one
// finish-and-commit sequence.
#include "app/render_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/finished_output.h"
#include "app/level_target.h"
#include "app/output_commit.h"
#include "app/publish.h"
#include "app/renderer.h"
#include "app/stems.h"
#include "app/unit_meter.h"
#include "app/wav_sinks.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "platform/audio_device.h"
#include "platform/files.h"

namespace qel {
namespace {

// An encoder's failure (libsndfile's and the codecs' own allocations do not
// go through `new`) at a moment when memory is out ends the program as running
// out of memory anywhere else does, and so does one whose text says that
// the codec's own allocation failed.
void EndIfOutOfMemory(const std::string& error) {
  if (MemoryIsOut() || SaysCodecRanOutOfMemory(error)) EndOutOfMemory();
}

// The main output's file, after the output line; standard output has none.
ExitStatus OpenMainOutput(const RenderJob& job, OutputFile* output) {
  if (!job.quiet) PrintOutputLine(job.console, job.output_path);
  std::string error;
  if (job.to_stdout || output->Open(job.output_path, &error)) return std::nullopt;
  Complain(job.output_path, error);
  return kExitIo;
}

// A stem's file is neither the input module nor the main output (which would
// then hold the stem's sound): both are refused before anything is written.
ExitStatus RefuseStemClashes(const std::string& module_path, const std::string& output_path,
                             const std::vector<std::string>& stem_paths) {
  for (const std::string& path : stem_paths) {
    if (!module_path.empty() && SameFile(module_path, path)) {
      Complain(path, "is the input module; refusing to write over it");
      return kExitBadInput;
    }
    if (output_path != "-" && SameTarget(output_path, path)) {
      Complain(path, "is both the output (-o) and a stem; give -o another name or --stems another directory");
      return kExitBadInput;
    }
  }
  return std::nullopt;
}

// A render that failed after its progress bar began: the bar's line ended,
// then what failed and where.
int SayOutputFailed(bool quiet, std::FILE* console, const std::string& where, const std::string& error) {
  if (!quiet) {
    std::fputs("\n", console);
    std::fflush(console);
  }
  Complain(where, error);
  return kExitIo;
}

// Checked SongModule → SongEngine; the units' load warnings follow.
void StartSongEngine(const RenderJob& job, const LoadedSong& song, AudioDevice& device, SongEngine& engine) {
  StartEngine(engine, device, song.module);
  UseThreads(engine, job.threads);
  Warn(song.name, engine.warnings);
}

// The closing line of a loudness target: what the first pass measured, the
// gain it chose and what the written file measures.
void PrintLoudness(std::FILE* console, const Loudness& before, double gain_db, const Loudness& after) {
  std::fprintf(console, " Loudness %.1f LUFS, true peak %.1f dBTP; gain %+.2f dB; now %.1f LUFS, true peak %.1f dBTP\n",
               before.integrated_lufs, before.true_peak_dbtp, gain_db, after.integrated_lufs, after.true_peak_dbtp);
}

// --fade-out: its frames end where what is written ends (the window's end, or
// the song's with the whole tail, which then runs its full length so that
// the end is known before the fade begins), and start SECONDS before that, or
// at the first frame written when that is shorter.
void PlaceFadeOut(const RenderJob& job, double seconds, RenderOptions* options, EncodeOptions* encode) {
  options->full_tail = true;
  const auto fade_frames = static_cast<std::int64_t>(std::ceil(seconds * kSampleRate));
  encode->fade_end_frame = job.first_frame + job.most_frames;
  encode->fade_first_frame = std::max(job.first_frame, encode->fade_end_frame - fade_frames);
}

// Engine frames rendered past a window's end when the rate changes, so the
// rate converter has the input that follows the window's last frames, as in
// the whole render: a second, far longer than its filter.
constexpr std::int64_t kConverterLookahead = kSampleRate;

// The row loop of an encoded render, and the encoder's window, length and
// fade to go with it.
RenderOptions EncodedRowLoop(const RenderJob& job, OutputChoice* choice) {
  choice->encode.first_frame = job.first_frame;
  choice->encode.end_frame = job.end_frame;
  RenderOptions options;
  options.progress = !job.quiet;
  options.tail_frames = job.tail_frames;
  // The row loop stops once nothing more can reach the window.
  const bool converts = choice->encode.format.rate_hz != kSampleRate;
  options.end_frame = job.end_frame < 0 ? -1 : job.end_frame + (converts ? kConverterLookahead : 0);
  // The row loop's own bytes go nowhere; the encoder counts the clipping.
  options.format = SampleFormat::kFloat32;
  // A WAV on a pipe announces its length first, so there the tail runs its
  // whole length, as for the plain WAV.
  if (job.output_path == "-" && choice->encode.format.container == Container::kWav) {
    options.full_tail = true;
    choice->encode.known_frames = job.most_frames;
  }
  if (choice->fade_out_seconds > 0.0) PlaceFadeOut(job, choice->fade_out_seconds, &options, &choice->encode);
  return options;
}

// --normalize's measuring passes (app/level_target.h), said where they fail.
ExitStatus ChooseLevelOrComplain(const RenderJob& job, const LoadedSong& song, const RenderOptions& options,
                                 OutputChoice* choice, LevelChoice* level) {
  std::string error;
  if (!ChooseLevel(song.module, options, job.threads, job.output_path, choice, level, &error)) {
    EndIfOutOfMemory(error);
    Complain(job.output_path == "-" ? "standard output" : job.output_path, error);
    return kExitIo;
  }
  if (level->silent) Complain(song.name, "warning: silent; the level stays as it is");
  return std::nullopt;
}

// The closing line of --normalize, and a plain word when the ceiling kept
// the target out of reach; the figures are the written file's.
void ReportLevel(const RenderJob& job, const OutputChoice& choice, const LevelChoice& level, const Loudness& after) {
  const std::string out_of_reach = OutOfReachWarning(choice, level, after);
  if (!out_of_reach.empty()) Complain(job.output_path == "-" ? "standard output" : job.output_path, out_of_reach);
  if (job.quiet) return;
  PrintLoudness(job.console, level.before, level.gain_db, after);
  std::fflush(job.console);
}

}  // namespace

int RenderPlainWav(const RenderJob& job, const LoadedSong& song) {
  AudioDevice device;
  SongEngine engine;  // checked SongModule → units, buffers and the graph
  StartSongEngine(job, song, device, engine);
  OutputFile output;
  if (const ExitStatus status = OpenMainOutput(job, &output)) return *status;
  std::string error;
  PlainOutput target(output, job.output_path);
  StemWriter stems;
  if (!job.stems_dir.empty()) {
    if (!stems.Open(job.stems_dir, engine, StemFormat(job.format), &error, job.unit_names)) {
      Complain(stems.failed_path().empty() ? job.stems_dir : stems.failed_path(), error);
      return kExitIo;
    }
    if (const ExitStatus status = RefuseStemClashes(job.module_path, job.output_path, stems.paths())) return *status;
  }
  // A pipe, device, FIFO or socket gets its sizes up front, so its tail runs
  // the whole length.
  const bool streaming = job.to_stdout || output.is_stream() || stems.has_stream();
  if (!job.stems_dir.empty()) {
    if (!stems.WriteHeaders(streaming ? job.most_frames : -1, &error)) {
      Complain(stems.failed_path(), error);
      return kExitIo;
    }
    stems.Window(job.first_frame, job.end_frame);
    stems.Watch(engine);
  }
  // A song source is being worked on: its units are metered, to say which
  // stayed silent or clipped. (Metering rows one by one, it is left out of
  // plain module renders, which may render rows ahead.)
  std::optional<UnitMeter> meter;
  if (!song.unit_names.empty()) {
    meter.emplace(engine.unit_count, engine.observer);
    meter->Window(job.first_frame, job.end_frame);
    engine.observer = &*meter;
  }
  if (!job.quiet) PrintProgressBar(job.console);
  FileSink file_sink(output);
  StdoutSink stdout_sink;
  RenderOptions options;
  RenderReport report;
  options.format = job.format;
  options.progress = !job.quiet;
  options.tail_frames = job.tail_frames;
  options.full_tail = streaming;
  options.known_frames = streaming ? job.most_frames : -1;
  options.first_frame = job.first_frame;
  options.end_frame = job.end_frame;
  const bool rendered = RenderRows(engine, job.to_stdout ? static_cast<WavSink&>(stdout_sink) : file_sink, job.console,
                                   options, &report, &error);
  std::string where = stems.failed_path().empty() ? target.name() : stems.failed_path();
  if (!rendered || !FinishAndCommit(target, job.stems_dir.empty() ? nullptr : &stems, job.stems_dir, &where, &error)) {
    return SayOutputFailed(job.quiet, job.console, where, error);
  }
  if (meter) {
    Warn(song.name, LevelWarnings(song.module, meter->levels(), song.unit_names, meter->first_row(),
                                  meter->end_row() < 0 ? 0 : meter->end_row()));
  }
  ReportClipping(target.name(), report.clipped_samples, report.first_clipped_row);
  return 0;
}

int RenderThroughEncoder(const RenderJob& job, const LoadedSong& song, OutputChoice choice) {
  const bool to_stdout = job.output_path == "-";
  const std::string output_name = to_stdout ? "standard output" : job.output_path;
  RenderOptions options = EncodedRowLoop(job, &choice);
  std::string error;

  LevelChoice level;
  if (choice.normalize) {
    if (!job.quiet) std::fputs(" Measuring loudness\n\n", job.console);
    if (const ExitStatus status = ChooseLevelOrComplain(job, song, options, &choice, &level)) return *status;
    // The pass that writes draws what a fresh process would.
    RestartRandomSource();
  }

  AudioDevice device;
  SongEngine engine;
  StartSongEngine(job, song, device, engine);

  OutputFile output;
  if (const ExitStatus status = OpenMainOutput(job, &output)) return *status;
  PlainOutput target(output, job.output_path);
  // A pipe, device, FIFO or socket gets a WAV with its sizes up front; every
  // other file is encoded whole into a scratch file and then copied there.
  const Container container = choice.encode.format.container;
  const bool streamed = to_stdout || output.is_stream();
  const bool via_scratch = streamed && (container != Container::kWav || choice.replaygain);
  if (output.is_stream() && !via_scratch) {
    options.full_tail = true;
    choice.encode.known_frames = job.most_frames;
  }
  OutputFile scratch;
  if (via_scratch && !scratch.Open(ScratchTarget(container), &error)) {
    Complain("temporary file", error);
    return kExitIo;
  }
  FileBytes file_bytes(output);
  FileBytes scratch_bytes(scratch);
  StdoutBytes stdout_bytes;
  ByteOutput* final_bytes = to_stdout ? static_cast<ByteOutput*>(&stdout_bytes) : &file_bytes;
  const bool metered = choice.normalize || choice.replaygain;
  LoudnessMeter meter;
  Encoder encoder;
  if ((metered && !meter.Open(choice.encode.format.rate_hz, &error)) ||
      !encoder.Open(via_scratch ? &scratch_bytes : final_bytes, choice.encode, kUnitBufferFrames,
                    metered ? &meter : nullptr, &error)) {
    EndIfOutOfMemory(error);
    Complain(output_name, error);
    return kExitBadInput;
  }
  EncodedStems stems;
  if (!job.stems_dir.empty()) {
    if (!stems.Open(job.stems_dir, engine, StemEncodeOptions(choice.encode), &error, job.unit_names)) {
      EndIfOutOfMemory(error);
      Complain(stems.failed_path().empty() ? job.stems_dir : stems.failed_path(), error);
      return kExitIo;
    }
    if (const ExitStatus status = RefuseStemClashes(job.module_path, job.output_path, stems.paths())) return *status;
  }
  if (!job.quiet) PrintProgressBar(job.console);
  MixEncoder listener(encoder, job.stems_dir.empty() ? nullptr : &stems);
  listener.Watch(engine);
  DiscardSink sink;
  const bool rendered = RenderRows(engine, sink, job.console, options, nullptr, &error) && listener.Finish(&error);
  std::string where = stems.failed_path().empty() ? output_name : stems.failed_path();
  EncodedFinish how;
  how.scratch = via_scratch ? &scratch : nullptr;
  how.final_bytes = final_bytes;
  how.meter = metered ? &meter : nullptr;
  how.replaygain = choice.replaygain;
  how.decode_after = choice.normalize && IsLossy(container) && !to_stdout && !output.is_stream();
  how.container = container;
  how.tags = &choice.encode.tags;
  how.trial = level.trial;
  EncodedOutput finished(target, output, how);
  if (!rendered ||
      !FinishAndCommit(finished, job.stems_dir.empty() ? nullptr : &stems, job.stems_dir, &where, &error)) {
    EndIfOutOfMemory(error);
    return SayOutputFailed(job.quiet, job.console, where, error);
  }
  ReportClipping(output_name, encoder.report().clipped_samples, encoder.report().first_clipped_row);
  for (const auto& [path, stem] : stems.Reports()) {
    ReportStemClipping(path, stem.clipped_samples, stem.first_clipped_row);
  }
  if (choice.normalize) ReportLevel(job, choice, level, finished.after());
  return 0;
}

}  // namespace qel
