// qelwav: renders a song module to a 16-bit stereo 44.1 kHz WAV file.
//
//   module bytes → checked SongModule → SongEngine → rows → mix → WAV file
//
// Without arguments it renders the built-in song to output.wav exactly as it
// always has; the options add a summary (--info, --graph), stems, a tail,
// float output and output to a pipe (RenderPlainWav), and other containers,
// sample sizes, rates, levels and tags through the encoder
// (RenderThroughEncoder); both finish and rename their files through one
// sequence (app/output_commit.h). A song source (.toml) is compiled in memory
// and lends its unit names to everything that names units; --start/--end,
// --solo/--mute render the part being worked on; several modules render as a
// batch; --play hands over to the player (app/player.h), which plays the song
// through the audio output instead. The command line is app/options.h.
//
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/finished_output.h"
#include "app/level_target.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/output_choice.h"
#include "app/player.h"
#include "app/printable.h"
#include "app/publish.h"
#include "app/render_job.h"
#include "app/renderer.h"
#include "app/song_info.h"
#include "app/song_source.h"
#include "app/stems.h"
#include "app/unit_meter.h"
#include "app/wav_sinks.h"
#include "dsp/exact_math.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "platform/audio_device.h"
#include "platform/files.h"

namespace {

using qel::Complain;
using qel::ExitStatus;
using qel::kExitBadInput;
using qel::kExitIo;
using qel::Options;
using qel::RenderJob;
using qel::Song;
using qel::Warn;

// An encoder's failure (libsndfile's and the codecs' own allocations do not
// go through `new`) at a moment when memory is out ends the program as running
// out of memory anywhere else does, and so does one whose text says that
// the codec's own allocation failed.
void EndIfOutOfMemory(const std::string& error) {
  if (qel::MemoryIsOut() || qel::SaysCodecRanOutOfMemory(error)) qel::EndOutOfMemory();
}

// A stem's file is neither the input module nor the main output (which would
// then hold the stem's sound): both are refused before anything is written.
ExitStatus RefuseStemClashes(const std::string& module_path, const std::string& output_path,
                             const std::vector<std::string>& stem_paths) {
  for (const std::string& path : stem_paths) {
    if (!module_path.empty() && qel::SameFile(module_path, path)) {
      Complain(path, "is the input module; refusing to write over it");
      return kExitBadInput;
    }
    if (output_path != "-" && qel::SameTarget(output_path, path)) {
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
void StartSongEngine(const RenderJob& job, const Song& song, qel::AudioDevice& device, qel::SongEngine& engine) {
  qel::StartEngine(engine, device, *song.module);
  qel::UseThreads(engine, job.threads);
  Warn(song.name, engine.warnings);
}

// The closing line of a loudness target: what the first pass measured, the
// gain it chose and what the written file measures.
void PrintLoudness(std::FILE* console, const qel::Loudness& before, double gain_db, const qel::Loudness& after) {
  std::fprintf(console, " Loudness %.1f LUFS, true peak %.1f dBTP; gain %+.2f dB; now %.1f LUFS, true peak %.1f dBTP\n",
               before.integrated_lufs, before.true_peak_dbtp, gain_db, after.integrated_lufs, after.true_peak_dbtp);
}

// --fade-out: its frames end where what is written ends (the window's end, or
// the song's with the whole tail, which then runs its full length so that
// the end is known before the fade begins), and start SECONDS before that, or
// at the first frame written when that is shorter.
void PlaceFadeOut(const RenderJob& job, double seconds, qel::RenderOptions* options, qel::EncodeOptions* encode) {
  options->full_tail = true;
  const auto fade_frames = static_cast<std::int64_t>(std::ceil(seconds * qel::kSampleRate));
  encode->fade_end_frame = job.first_frame + job.most_frames;
  encode->fade_first_frame = std::max(job.first_frame, encode->fade_end_frame - fade_frames);
}

// Engine frames rendered past a window's end when the rate changes, so the
// rate converter has the input that follows the window's last frames, as in
// the whole render: a second, far longer than its filter.
constexpr std::int64_t kConverterLookahead = qel::kSampleRate;

// --normalize's measuring passes (app/level_target.h), said where they fail.
ExitStatus ChooseLevel(const RenderJob& job, const Song& song, const qel::RenderOptions& options,
                       qel::OutputChoice* choice, qel::LevelChoice* level) {
  std::string error;
  if (!qel::ChooseLevel(*song.module, options, job.threads, job.output_path, choice, level, &error)) {
    EndIfOutOfMemory(error);
    Complain(job.output_path == "-" ? "standard output" : job.output_path, error);
    return kExitIo;
  }
  if (level->silent) Complain(song.name, "warning: silent; the level stays as it is");
  return std::nullopt;
}

// The closing line of --normalize, and a plain word when the ceiling kept
// the target out of reach; the figures are the written file's.
void ReportLevel(const RenderJob& job, const qel::OutputChoice& choice, const qel::LevelChoice& level,
                 const qel::Loudness& after) {
  const std::string out_of_reach = qel::OutOfReachWarning(choice, level, after);
  if (!out_of_reach.empty()) Complain(job.output_path == "-" ? "standard output" : job.output_path, out_of_reach);
  if (job.quiet) return;
  PrintLoudness(job.console, level.before, level.gain_db, after);
  std::fflush(job.console);
}

// Every output but the row loop's own WAV: the mix (and the stems) through
// the encoder, after a measuring pass when the level follows a loudness
// target. A window (--start/--end) is cut by the encoders, so every file holds
// the whole render's samples there. Returns the exit status.
int RenderThroughEncoder(const RenderJob& job, const Song& song, qel::OutputChoice choice) {
  const bool to_stdout = job.output_path == "-";
  const std::string output_name = to_stdout ? "standard output" : job.output_path;
  choice.encode.first_frame = job.first_frame;
  choice.encode.end_frame = job.end_frame;
  qel::RenderOptions options;
  options.progress = !job.quiet;
  options.tail_frames = job.tail_frames;
  // The row loop stops once nothing more can reach the window.
  const bool converts = choice.encode.format.rate_hz != qel::kSampleRate;
  options.end_frame = job.end_frame < 0 ? -1 : job.end_frame + (converts ? kConverterLookahead : 0);
  // The row loop's own bytes go nowhere; the encoder counts the clipping.
  options.format = qel::SampleFormat::kFloat32;
  // A WAV on a pipe announces its length first, so there the tail runs its
  // whole length, as for the plain WAV.
  if (to_stdout && choice.encode.format.container == qel::Container::kWav) {
    options.full_tail = true;
    choice.encode.known_frames = job.most_frames;
  }
  if (choice.fade_out_seconds > 0.0) PlaceFadeOut(job, choice.fade_out_seconds, &options, &choice.encode);
  std::string error;

  qel::LevelChoice level;
  if (choice.normalize) {
    if (!job.quiet) std::fputs(" Measuring loudness\n\n", job.console);
    if (const ExitStatus status = ChooseLevel(job, song, options, &choice, &level)) return *status;
    // The pass that writes draws what a fresh process would.
    qel::RestartRandomSource();
  }

  qel::AudioDevice device;
  qel::SongEngine engine;
  StartSongEngine(job, song, device, engine);
  if (!job.quiet) qel::PrintOutputLine(job.console, job.output_path);

  qel::OutputFile output;
  if (!to_stdout && !output.Open(job.output_path, &error)) {
    Complain(job.output_path, error);
    return kExitIo;
  }
  qel::PlainOutput target(output, job.output_path);
  // A pipe, device, FIFO or socket gets a WAV with its sizes up front; every
  // other file is encoded whole into a scratch file and then copied there.
  const qel::Container container = choice.encode.format.container;
  const bool streamed = to_stdout || output.is_stream();
  const bool via_scratch = streamed && (container != qel::Container::kWav || choice.replaygain);
  if (output.is_stream() && !via_scratch) {
    options.full_tail = true;
    choice.encode.known_frames = job.most_frames;
  }
  qel::OutputFile scratch;
  if (via_scratch && !scratch.Open(qel::ScratchTarget(container), &error)) {
    Complain("temporary file", error);
    return kExitIo;
  }
  qel::FileBytes file_bytes(output);
  qel::FileBytes scratch_bytes(scratch);
  qel::StdoutBytes stdout_bytes;
  qel::ByteOutput* final_bytes = to_stdout ? static_cast<qel::ByteOutput*>(&stdout_bytes) : &file_bytes;
  const bool metered = choice.normalize || choice.replaygain;
  qel::LoudnessMeter meter;
  qel::Encoder encoder;
  if ((metered && !meter.Open(choice.encode.format.rate_hz, &error)) ||
      !encoder.Open(via_scratch ? &scratch_bytes : final_bytes, choice.encode, qel::kUnitBufferFrames,
                    metered ? &meter : nullptr, &error)) {
    EndIfOutOfMemory(error);
    Complain(output_name, error);
    return kExitBadInput;
  }
  qel::EncodedStems stems;
  if (!job.stems_dir.empty()) {
    if (!stems.Open(job.stems_dir, engine, qel::StemEncodeOptions(choice.encode), &error, job.unit_names)) {
      EndIfOutOfMemory(error);
      Complain(stems.failed_path().empty() ? job.stems_dir : stems.failed_path(), error);
      return kExitIo;
    }
    if (const ExitStatus status = RefuseStemClashes(job.module_path, job.output_path, stems.paths())) return *status;
  }
  if (!job.quiet) qel::PrintProgressBar(job.console);
  qel::MixEncoder listener(encoder, job.stems_dir.empty() ? nullptr : &stems);
  listener.Watch(engine);
  qel::DiscardSink sink;
  const bool rendered = qel::RenderRows(engine, sink, job.console, options, nullptr, &error) && listener.Finish(&error);
  std::string where = stems.failed_path().empty() ? output_name : stems.failed_path();
  qel::EncodedFinish how;
  how.scratch = via_scratch ? &scratch : nullptr;
  how.final_bytes = final_bytes;
  how.meter = metered ? &meter : nullptr;
  how.replaygain = choice.replaygain;
  how.decode_after = choice.normalize && qel::IsLossy(container) && !to_stdout && !output.is_stream();
  how.container = container;
  how.tags = &choice.encode.tags;
  how.trial = level.trial;
  qel::EncodedOutput finished(target, output, how);
  if (!rendered ||
      !qel::FinishAndCommit(finished, job.stems_dir.empty() ? nullptr : &stems, job.stems_dir, &where, &error)) {
    EndIfOutOfMemory(error);
    return SayOutputFailed(job.quiet, job.console, where, error);
  }
  qel::ReportClipping(output_name, encoder.report().clipped_samples, encoder.report().first_clipped_row);
  for (const auto& [path, stem] : stems.Reports()) {
    qel::ReportStemClipping(path, stem.clipped_samples, stem.first_clipped_row);
  }
  if (choice.normalize) ReportLevel(job, choice, level, finished.after());
  return 0;
}

// Module bytes → checked SongModule: the built-in song or a file ("-":
// standard input), read within a bound, or a song source compiled in memory
// (the same bytes `qelsong compile` writes), checked whole before anything
// is rendered or written.
ExitStatus ReadSong(const std::string& module_path, Song* song) {
  qel::LoadError error;
  song->loaded = qel::LoadSong(module_path, &error);
  if (song->loaded == nullptr) {
    std::fprintf(stderr, "qelwav: %s\n", qel::Printable(error.message).c_str());
    // A file that cannot be read is an input failure; one too large to be a
    // song is a bad module.
    return error.unreadable && !error.too_large ? kExitIo : kExitBadInput;
  }
  song->name = song->loaded->name;
  song->module = &song->loaded->module;
  song->unit_names = song->loaded->unit_names;
  song->tags = song->loaded->tags;
  song->source_warnings = song->loaded->source_warnings;
  for (const std::string& note : song->loaded->notes) Complain(module_path, "note: " + note);
  return std::nullopt;
}

// --info, --info --json or --graph: the module's summary on standard output.
int PrintSummary(const Options& options, const Song& song) {
  const std::string text = options.graph  ? qel::GraphDot(*song.module, song.name, song.unit_names)
                           : options.json ? qel::InfoJson(*song.module, song.name, song.unit_names, song.tags)
                                          : qel::InfoText(*song.module, song.name, song.unit_names, song.tags);
  // JSON escapes its own strings; the text and the graph name units as the
  // song source does.
  const std::string shown = options.json ? text : qel::Printable(text, true);
  if (std::fputs(shown.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    Complain("standard output", "write failed");
    return kExitIo;
  }
  return 0;
}

// --info or --graph of several modules: each summary in turn, a blank line
// between the texts, the JSON as one array of the modules' objects. A module
// that cannot be read is said and left out; the status is the first
// failure's.
int PrintSummaries(const Options& options) {
  int status = 0;
  std::string text;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const std::string& path : options.module_paths) {
    Song song;
    if (const ExitStatus failed = ReadSong(path, &song)) {
      if (status == 0) status = *failed;
      continue;
    }
    if (options.json) {
      all.push_back(qel::InfoJsonValue(*song.module, song.name, song.unit_names, song.tags));
    } else {
      if (!text.empty()) text += "\n";
      text += options.graph ? qel::GraphDot(*song.module, song.name, song.unit_names)
                            : qel::InfoText(*song.module, song.name, song.unit_names, song.tags);
    }
  }
  if (options.json) text = qel::InfoJsonText(all);
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    Complain("standard output", "write failed");
    return kExitIo;
  }
  return status;
}

// Rows → mix → WAV file (and stems), into files that take their names only
// when complete.
int RenderPlainWav(const RenderJob& job, const Song& song) {
  qel::AudioDevice device;
  qel::SongEngine engine;  // checked SongModule → units, buffers and the graph
  StartSongEngine(job, song, device, engine);
  if (!job.quiet) qel::PrintOutputLine(job.console, job.output_path);
  qel::OutputFile output;
  std::string error;
  if (!job.to_stdout && !output.Open(job.output_path, &error)) {
    Complain(job.output_path, error);
    return kExitIo;
  }
  qel::PlainOutput target(output, job.output_path);
  qel::StemWriter stems;
  if (!job.stems_dir.empty()) {
    if (!stems.Open(job.stems_dir, engine, qel::StemFormat(job.format), &error, job.unit_names)) {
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
  std::optional<qel::UnitMeter> meter;
  if (!song.unit_names.empty()) {
    meter.emplace(engine.unit_count, engine.observer);
    meter->Window(job.first_frame, job.end_frame);
    engine.observer = &*meter;
  }
  if (!job.quiet) qel::PrintProgressBar(job.console);
  qel::FileSink file_sink(output);
  qel::StdoutSink stdout_sink;
  qel::RenderOptions options;
  qel::RenderReport report;
  options.format = job.format;
  options.progress = !job.quiet;
  options.tail_frames = job.tail_frames;
  options.full_tail = streaming;
  options.known_frames = streaming ? job.most_frames : -1;
  options.first_frame = job.first_frame;
  options.end_frame = job.end_frame;
  const bool rendered = qel::RenderRows(engine, job.to_stdout ? static_cast<qel::WavSink&>(stdout_sink) : file_sink,
                                        job.console, options, &report, &error);
  std::string where = stems.failed_path().empty() ? target.name() : stems.failed_path();
  if (!rendered ||
      !qel::FinishAndCommit(target, job.stems_dir.empty() ? nullptr : &stems, job.stems_dir, &where, &error)) {
    return SayOutputFailed(job.quiet, job.console, where, error);
  }
  if (meter) {
    Warn(song.name, qel::LevelWarnings(*song.module, meter->levels(), song.unit_names, meter->first_row(),
                                       meter->end_row() < 0 ? 0 : meter->end_row()));
  }
  qel::ReportClipping(target.name(), report.clipped_samples, report.first_clipped_row);
  return 0;
}

// One song, from its bytes to its file: the whole data path.
int RenderOneSong(const Options& options) {
  Song song;  // module bytes → checked SongModule
  if (const ExitStatus status = ReadSong(options.module_path, &song)) return *status;
  // A song source's own mistakes are said wherever it is read; its graph's
  // come with every render too, not only under --info.
  for (const qel::SongWarning& w : song.source_warnings) std::fprintf(stderr, "qelwav: %s\n", w.Text().c_str());
  if (options.info || options.graph) return PrintSummary(options, song);
  // A song source is being written: its graph's mistakes are worth saying
  // at every render, not only under --info.
  Warn(song.name, qel::IsSongSource(options.module_path)
                      ? qel::ModuleWarnings(*song.module, qel::AnalyseGraph(*song.module), song.unit_names)
                      : song.module->warnings);

  RenderJob job;
  if (const ExitStatus status = qel::MakeRenderJob(options, song, &job)) return *status;
  if (const ExitStatus status = qel::SilenceUnits(options, &song)) return *status;
  qel::RemoveTemporariesOnSignals();
  if (!job.quiet) qel::PrintBanner(job.console);
  // Rows → mix → the row loop's own WAV, or every other output through the
  // encoder; both end in the same finish-and-commit sequence.
  return job.output.own_wav ? RenderPlainWav(job, song) : RenderThroughEncoder(job, song, job.output);
}

// The extension of a batch's outputs: the one --format names, else .wav. A
// --format ChooseOutput refuses is said by the first song's render.
std::string BatchExtension(const Options& options) {
  qel::OutputChoice choice;
  std::string error;
  if (options.request.format.empty() || !qel::ChooseOutput(options.request, "", &choice, &error)) return ".wav";
  return qel::ExtensionOf(choice.encode.format.container);
}

// Several modules on one command line: each renders to NAME.wav (or the
// extension of --format) in the -o directory (or the working directory), one
// after another; the status is the first failure's.
int RenderBatch(const Options& options) {
  std::string dir = options.output_path == "output.wav" ? std::string() : options.output_path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (options.info || options.graph) return PrintSummaries(options);
  if (!options.stems_dir.empty()) {
    Complain("options", "--stems takes one module at a time");
    return kExitBadInput;
  }
  std::vector<std::string> targets;
  const std::string extension = BatchExtension(options);
  for (const std::string& path : options.module_paths) {
    if (path == "-") {
      Complain("-", "standard input is one module; it cannot be part of a batch");
      return kExitBadInput;
    }
    std::string name = path.substr(path.rfind('/') + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    const std::string target = dir + name + extension;
    if (std::find(targets.begin(), targets.end(), target) != targets.end()) {
      Complain(path, "would write " + target + " a second time; render it on its own with -o");
      return kExitBadInput;
    }
    targets.push_back(target);
  }
  std::string error;
  if (!dir.empty() && !qel::MakeDirectory(dir.substr(0, dir.size() - 1), &error)) {
    Complain(dir, error);
    return kExitIo;
  }
  int status = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Options one = options;
    one.module_path = options.module_paths[i];
    one.output_path = targets[i];
    // Each song draws what a fresh process would, so it renders the bytes it
    // renders on its own.
    qel::RestartRandomSource();
    const int result = RenderOneSong(one);
    if (status == 0) status = result;
  }
  return status;
}

int Run(int argc, char** argv) {
  Options options;
  if (const ExitStatus status = qel::ParseOptions(argc, argv, &options)) return *status;
  if (options.play) {
    options.playing.path = options.module_path;
    options.playing.start = options.start;
    options.playing.end = options.end;
    options.playing.quiet = options.quiet;
    options.playing.threads = options.threads;
    options.playing.units = {options.solo, options.mute};
    return qel::RunPlayer(options.playing);
  }
  return options.module_paths.size() > 1 ? RenderBatch(options) : RenderOneSong(options);
}

}  // namespace

int main(int argc, char** argv) {
  qel::EndOnOutOfMemory("qelwav");
  // What a library throws past every check still ends with a message and a
  // status (out of memory when memory or threads ran out), the stack unwound
  // so that no temporary stays behind.
  try {
    return Run(argc, argv);
  } catch (...) {
    qel::EndOnException();
  }
}
