// qelwav: renders a song module to a 16-bit stereo 44.1 kHz WAV file.
//
//   module bytes → checked SongModule → SongEngine → rows → mix → WAV file
//
// Without arguments it renders the built-in song to output.wav exactly as it
// always has; the options add a summary (--info, --graph), stems, a tail,
// float output and output to a pipe, and other containers, sample sizes,
// rates, levels and tags through the encoder (RenderEncoded).
//
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/output_plan.h"
#include "app/publish.h"
#include "app/renderer.h"
#include "app/song_info.h"
#include "app/stems.h"
#include "app/wav_header.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "platform/audio_device.h"
#include "platform/files.h"
#include "song/builtin_module.h"

namespace {

constexpr int kExitIo = 1;
constexpr int kExitBadInput = 2;
constexpr const char* kVersion = "qelwav 0.2.0";
constexpr double kMaxTailSeconds = 3600.0;
constexpr int kMaxThreads = 1024;

int DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
}

class FileSink : public qel::WavSink {
 public:
  explicit FileSink(qel::OutputFile& file) : file_(file) {}
  bool Write(const void* data, std::size_t size, std::string* error) override { return file_.Write(data, size, error); }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override {
    return file_.WriteAt(offset, data, size, error);
  }

 private:
  qel::OutputFile& file_;
};

// Standard output: the header carries its final sizes from the start, so
// nothing is ever written twice.
class StdoutSink : public qel::WavSink {
 public:
  bool Write(const void* data, std::size_t size, std::string* error) override {
    if (std::fwrite(data, 1, size, stdout) == size) return true;
    *error = "write failed";
    return false;
  }
  bool WriteAt(std::uint64_t, const void*, std::size_t, std::string* error) override {
    *error = "cannot seek on standard output";
    return false;
  }
};

void Complain(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "qelwav: %s: %s\n", where.c_str(), what.c_str());
}

// Room a WAV written by the encoder keeps for its header and LIST chunk
// below the 32-bit RIFF size.
constexpr std::uint64_t kEncodedWavHeaderRoom = 65536;

// The sample bytes of an encoded WAV of `frames` engine frames.
std::uint64_t EncodedWavBytes(const qel::SoundFormat& format, std::int64_t frames) {
  const int bytes_per_frame = format.bits == qel::SampleBits::k16 ? 4 : format.bits == qel::SampleBits::k24 ? 6 : 8;
  const double at_rate = std::ceil(static_cast<double>(frames) * format.rate_hz / qel::kSampleRate) + 1.0;
  return static_cast<std::uint64_t>(at_rate) * static_cast<std::uint64_t>(bytes_per_frame);
}

struct EncodedRender {
  const qel::SongModule& module;
  const std::string& module_name;
  const std::string& output_path;
  const std::string& stems_dir;
  std::int64_t tail_frames;
  std::int64_t most_frames;  // the song and the whole tail
  int threads;
  bool quiet;
  std::FILE* console;
};

// The closing line of a loudness target: what the first pass measured, the
// gain it chose and what the written file measures.
void PrintLoudness(std::FILE* console, const qel::Loudness& before, double gain_db, const qel::Loudness& after) {
  std::fprintf(console, " Loudness %.1f LUFS, true peak %.1f dBTP; gain %+.2f dB; now %.1f LUFS, true peak %.1f dBTP\n",
               before.integrated_lufs, before.true_peak_dbtp, gain_db, after.integrated_lufs, after.true_peak_dbtp);
}

// Every output but the row loop's own WAV: the mix (and the stems) through
// the encoder, after a measuring pass when the level follows a loudness
// target. Returns the exit status.
int RenderEncoded(const EncodedRender& r, qel::OutputPlan plan) {
  const bool to_stdout = r.output_path == "-";
  const std::string output_name = to_stdout ? "standard output" : r.output_path;
  qel::RenderOptions options;
  options.progress = !r.quiet;
  options.tail_frames = r.tail_frames;
  // The row loop's own bytes go nowhere; the encoder counts the clipping.
  options.format = qel::SampleFormat::kFloat32;
  // A WAV on a pipe announces its length first, so there the tail runs its
  // whole length, as for the plain WAV.
  if (to_stdout && plan.encode.format.container == qel::Container::kWav) {
    options.full_tail = true;
    plan.encode.known_frames = r.most_frames;
  }
  std::string error;

  qel::Loudness before;
  double gain_db = 0.0;
  if (plan.normalize) {
    if (!r.quiet) std::fputs(" Measuring loudness\n\n", r.console);
    if (!qel::MeasureSong(r.module, plan.encode, options, r.threads, &before, &error)) {
      Complain(r.module_name, error);
      return kExitIo;
    }
    if (!std::isfinite(before.integrated_lufs)) Complain(r.module_name, "warning: silent; the level stays as it is");
    gain_db = qel::NormalizeGainDb(before, plan.target_lufs, plan.ceiling_dbtp);
    plan.encode.gain = std::pow(10.0, gain_db / 20.0);
    // The pass that writes draws what a fresh process would.
    qel::RestartRandomSource();
  }

  qel::AudioDevice device;
  qel::SongEngine engine;
  qel::StartEngine(engine, device, r.module);
  qel::UseThreads(engine, r.threads);
  for (const std::string& warning : engine.warnings) Complain(r.module_name, "warning: " + warning);
  if (!r.quiet) qel::PrintOutputLine(r.console, r.output_path);

  qel::OutputFile output;
  if (!to_stdout && !output.Open(r.output_path, &error)) {
    Complain(r.output_path, error);
    return kExitIo;
  }
  qel::FileBytes file_bytes(output);
  qel::StdoutBytes stdout_bytes;
  qel::LoudnessMeter meter;
  qel::Encoder encoder;
  if ((plan.normalize && !meter.Open(plan.encode.format.rate_hz, &error)) ||
      !encoder.Open(to_stdout ? static_cast<qel::ByteOutput*>(&stdout_bytes) : &file_bytes, plan.encode,
                    qel::kUnitBufferFrames, plan.normalize ? &meter : nullptr, &error)) {
    Complain(output_name, error);
    return kExitBadInput;
  }
  qel::EncodedStems stems;
  if (!r.stems_dir.empty()) {
    if (!stems.Open(r.stems_dir, engine, plan.encode, &error)) {
      Complain(r.stems_dir, error);
      return kExitIo;
    }
    stems.Watch(engine);
  }
  if (!r.quiet) qel::PrintProgressBar(r.console);
  qel::MixEncoder listener(encoder, r.stems_dir.empty() ? nullptr : &stems);
  options.listener = &listener;
  qel::DiscardSink sink;
  std::string where = output_name;
  bool done = qel::RenderSong(engine, sink, r.console, options, nullptr, &error) && encoder.Finish(&error);
  if (done && !r.stems_dir.empty() && !stems.Finish(&error)) {
    done = false;
    where = r.stems_dir;
  }
  if (done && (to_stdout ? std::fflush(stdout) != 0 : !output.Commit(&error))) {
    if (to_stdout) error = "write failed";
    done = false;
  }
  if (!done) {
    if (!r.quiet) {
      std::fputs("\n", r.console);
      std::fflush(r.console);
    }
    Complain(where, error);
    return kExitIo;
  }
  const qel::EncodeReport& report = encoder.report();
  if (report.clipped_samples > 0) {
    Complain(output_name, "warning: " + qel::FormatCount(report.clipped_samples) + " clipped sample" +
                              (report.clipped_samples == 1 ? "" : "s") + ", the first in row " +
                              qel::FormatCount(static_cast<std::uint64_t>(report.first_clipped_row)));
  }
  if (plan.normalize && !r.quiet) {
    qel::Loudness after;
    if (!meter.Result(&after, &error)) {
      Complain(output_name, error);
      return kExitIo;
    }
    PrintLoudness(r.console, before, gain_db, after);
    std::fflush(r.console);
  }
  return 0;
}

constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0  success\n"
    "  1  input/output failure: a file that cannot be read or written, a full disk\n"
    "  2  bad usage or bad module\n"
    "On SIGINT, SIGTERM, SIGHUP or SIGPIPE the temporary files are removed and the\n"
    "process ends by that signal (status 128 + its number in a shell); an existing\n"
    "file at the target is never touched by a failed or interrupted render.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "Renders a song module to a 16-bit stereo 44.1 kHz WAV file, or to FLAC, Ogg\n"
      "Vorbis, Opus, MP3 or another WAV with the output options.\n"
      "Without MODULE it renders the built-in song.\n"
      "Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module."};
  cli.footer(kExitStatusText);
  cli.set_version_flag("--version", kVersion, "print the version and exit");
  std::string module_path;
  std::string output_path = "output.wav";
  std::string stems_dir;
  double tail_seconds = 0.0;
  bool info = false;
  bool json = false;
  bool graph = false;
  bool float_samples = false;
  bool quiet = false;
  cli.add_option("MODULE", module_path, "song module to render instead of the built-in song");
  auto* output_option =
      cli.add_option("-o,--output", output_path,
                     "file to write (default: output.wav); its extension chooses the container; - writes to "
                     "standard output");
  auto* info_option = cli.add_flag("--info", info, "print a summary of the module (no rendering)");
  cli.add_flag("--json", json, "with --info: print the summary as JSON")->needs(info_option);
  auto* graph_option = cli.add_flag("--graph", graph, "print the unit graph in Graphviz DOT (no rendering)");
  auto* stems_option =
      cli.add_option("--stems", stems_dir, "also write one file per unit and the mix into DIR, in the output's format")
          ->type_name("DIR");
  auto* tail_option = cli.add_option("--tail", tail_seconds,
                                     "render up to SECONDS more after the last row, until a second below -90 dBFS")
                          ->type_name("SECONDS")
                          ->check(CLI::Range(0.0, kMaxTailSeconds));
  auto* float_option = cli.add_flag("--float", float_samples, "write 32-bit float samples (32,768 = 1.0), unclamped");
  cli.add_flag("-q,--quiet", quiet, "print no banner, output line or progress bar");
  int threads = DefaultThreads();
  auto* threads_option =
      cli.add_option("-j,--threads", threads, "render on N threads (default: the machine's cores); the same bytes")
          ->type_name("N")
          ->check(CLI::Range(1, kMaxThreads));
  qel::OutputRequest request;
  std::vector<CLI::Option*> output_options = {
      cli.add_option("--format", request.format, "wav, flac, ogg, opus or mp3 (default: from the output's extension)")
          ->type_name("NAME"),
      cli.add_option("--bits", request.bits, "WAV and FLAC samples: 16 (default), 24, or 32f (WAV only)")
          ->check(CLI::IsMember({"16", "24", "32f"})),
      cli.add_option("--quality", request.quality, "FLAC, Ogg, Opus, MP3: 0 (smallest) to 10 (best)")
          ->check(CLI::Range(0.0, 10.0)),
      cli.add_option("--rate", request.rate_hz, "convert the 44,100 Hz mix to HZ frames per second")
          ->type_name("HZ")
          ->check(CLI::Range(8000, 384000)),
      cli.add_option("--gain", request.gain_db, "scale the mix by DB decibels")
          ->type_name("DB")
          ->check(CLI::Range(-120.0, 120.0)),
      cli.add_option("--normalize", request.normalize_lufs,
                     "scale the mix to LUFS integrated loudness (EBU R128); renders twice")
          ->type_name("LUFS")
          ->check(CLI::Range(-70.0, 0.0)),
      cli.add_option("--true-peak", request.true_peak_dbtp, "with --normalize: keep the true peak at or below DBTP")
          ->type_name("DBTP")
          ->check(CLI::Range(-30.0, 0.0)),
      cli.add_flag("--no-dither", request.no_dither,
                   "round to 16 or 24 bits without dither after a level or rate change"),
      cli.add_option("--title", request.tags.title, "title tag (FLAC, Ogg, Opus, MP3; a WAV gets a LIST chunk)"),
      cli.add_option("--artist", request.tags.artist, "artist tag"),
      cli.add_option("--comment", request.tags.comment, "comment tag"),
  };
  std::vector<CLI::Option*> render_options = {output_option, stems_option, tail_option, float_option, threads_option};
  render_options.insert(render_options.end(), output_options.begin(), output_options.end());
  for (CLI::Option* render_only : render_options) {
    info_option->excludes(render_only);
    graph_option->excludes(render_only);
  }
  info_option->excludes(graph_option);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : kExitBadInput;
  }

  // 1. The module: the built-in song or a file, checked whole before anything
  //    is rendered or written.
  std::vector<std::uint8_t> file_bytes;
  std::span<const std::uint8_t> bytes = qel::BuiltinModule();
  const std::string module_name = module_path.empty() ? "built-in song" : module_path;
  if (!module_path.empty()) {
    std::string error;
    if (!qel::ReadWholeFile(module_path, &file_bytes, &error)) {
      Complain(module_name, error);
      return kExitIo;
    }
    bytes = file_bytes;
  }
  qel::ModuleError module_error;
  const std::optional<qel::SongModule> module = qel::ReadModule(bytes, &module_error);
  if (!module) {
    Complain(module_name, module_error.message);
    return kExitBadInput;
  }
  if (info || graph) {
    const std::string text = graph  ? qel::GraphDot(*module, module_name)
                             : json ? qel::InfoJson(*module, module_name)
                                    : qel::InfoText(*module, module_name);
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      Complain("standard output", "write failed");
      return kExitIo;
    }
    return 0;
  }
  for (const std::string& warning : module->warnings) Complain(module_name, "warning: " + warning);

  const bool to_stdout = output_path == "-";
  if (to_stdout && isatty(STDOUT_FILENO)) {
    Complain("standard output", "is a terminal; refusing to write a WAV there (redirect it, or use -o FILE)");
    return kExitBadInput;
  }
  request.float_samples = float_samples;
  qel::OutputPlan plan;
  std::string plan_error;
  if (!qel::PlanOutput(request, output_path, &plan, &plan_error)) {
    Complain("options", plan_error);
    return kExitBadInput;
  }
  const qel::SampleFormat format = plan.own_format;
  const qel::WavLayout& layout = qel::LayoutOf(format);
  const auto tail_frames = static_cast<std::int64_t>(std::ceil(tail_seconds * qel::kSampleRate));
  const std::int64_t song_frames = qel::TotalFrames(*module);
  // The longest the render can get: the song, then the whole tail.
  const std::int64_t most_frames = song_frames + qel::FullTailRows(*module, tail_frames) * qel::FinalRowLength(*module);
  const std::uint64_t max_data_bytes =
      0xFFFFFFFFull - static_cast<std::uint64_t>(plan.own_wav ? layout.header_bytes - 8 : kEncodedWavHeaderRoom);
  const std::uint64_t data_bytes =
      plan.own_wav ? static_cast<std::uint64_t>(most_frames) * static_cast<std::uint64_t>(layout.bytes_per_frame)
                   : EncodedWavBytes(plan.encode.format, most_frames);
  if (plan.encode.format.container == qel::Container::kWav && data_bytes > max_data_bytes) {
    Complain(module_name, "the song would render " + qel::FormatCount(data_bytes) +
                              " bytes of sound, more than a WAV file's 32-bit sizes can describe (" +
                              qel::FormatCount(max_data_bytes) + ")");
    return kExitBadInput;
  }
  qel::RemoveTemporariesOnSignals();
  std::FILE* console = to_stdout ? stderr : stdout;

  // 2. The engine.
  if (!quiet) qel::PrintBanner(console);
  if (!plan.own_wav) {
    const EncodedRender render{*module,     module_name, output_path, stems_dir, tail_frames,
                               most_frames, threads,     quiet,       console};
    return RenderEncoded(render, plan);
  }
  qel::AudioDevice device;
  qel::SongEngine engine;
  qel::StartEngine(engine, device, *module);
  qel::UseThreads(engine, threads);
  for (const std::string& warning : engine.warnings) Complain(module_name, "warning: " + warning);

  // 3. The rows, into files that take their names only when complete.
  if (!quiet) qel::PrintOutputLine(console, output_path);
  qel::OutputFile output;
  std::string error;
  if (!to_stdout && !output.Open(output_path, &error)) {
    Complain(output_path, error);
    return kExitIo;
  }
  qel::StemWriter stems;
  if (!stems_dir.empty()) {
    if (!stems.Open(stems_dir, engine, format, &error)) {
      Complain(stems_dir, error);
      return kExitIo;
    }
    stems.Watch(engine);
  }
  if (!quiet) qel::PrintProgressBar(console);
  FileSink file_sink(output);
  StdoutSink stdout_sink;
  qel::RenderOptions options;
  options.format = format;
  options.progress = !quiet;
  options.tail_frames = tail_frames;
  // A pipe gets its sizes up front, so its tail runs the whole length.
  options.full_tail = to_stdout;
  options.known_frames = to_stdout ? most_frames : -1;
  options.listener = stems_dir.empty() ? nullptr : &stems;
  qel::RenderReport report;
  const bool rendered = qel::RenderSong(engine, to_stdout ? static_cast<qel::WavSink&>(stdout_sink) : file_sink,
                                        console, options, &report, &error);
  const std::string failed_path = !rendered ? (to_stdout ? "standard output" : output_path) : std::string();
  bool done = rendered;
  std::string where = failed_path;
  if (done && !stems_dir.empty() && !stems.Finish(&error)) {
    done = false;
    where = stems_dir;
  }
  if (done && (to_stdout ? std::fflush(stdout) != 0 : !output.Commit(&error))) {
    if (to_stdout) error = "write failed";
    done = false;
    where = to_stdout ? "standard output" : output_path;
  }
  if (!done) {
    if (!quiet) {
      std::fputs("\n", console);
      std::fflush(console);
    }
    Complain(where, error);
    return kExitIo;
  }
  if (report.clipped_samples > 0) {
    Complain(output_path == "-" ? "standard output" : output_path,
             "warning: " + qel::FormatCount(report.clipped_samples) + " clipped sample" +
                 (report.clipped_samples == 1 ? "" : "s") + ", the first in row " +
                 qel::FormatCount(static_cast<std::uint64_t>(report.first_clipped_row)));
  }
  return 0;
}
