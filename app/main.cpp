// qelwav: renders a song module to a 16-bit stereo 44.1 kHz WAV file.
//
//   module bytes → checked SongModule → SongEngine → rows → mix → WAV file
//
// Without arguments it renders the built-in song to output.wav exactly as it
// always has; the options add a summary (--info, --graph), stems, a tail,
// float output and output to a pipe.
//
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/renderer.h"
#include "app/song_info.h"
#include "app/stems.h"
#include "app/wav_header.h"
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

// NaN passes every range check (it compares false), so each number taken
// from the command line must first be finite.
const CLI::Validator kFinite(
    [](const std::string& text) {
      double value = 0.0;
      return CLI::detail::lexical_cast(text, value) && !std::isfinite(value) ? std::string("not a finite number")
                                                                             : std::string();
    },
    "", "finite");

constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0  success\n"
    "  1  input/output failure: a file that cannot be read or written, a full disk\n"
    "  2  bad usage or bad module\n"
    "On SIGINT, SIGTERM, SIGHUP or SIGPIPE the temporary files are removed and the\n"
    "process ends by that signal (status 128 + its number in a shell); an existing\n"
    "file at the target is never touched by a failed or interrupted render.";

int Run(int argc, char** argv) {
  CLI::App cli{
      "Renders a song module to a 16-bit stereo 44.1 kHz WAV file.\n"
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
  auto* output_option = cli.add_option("-o,--output", output_path,
                                       "WAV file to write (default: output.wav); - writes to standard output");
  auto* info_option = cli.add_flag("--info", info, "print a summary of the module (no rendering)");
  cli.add_flag("--json", json, "with --info: print the summary as JSON")->needs(info_option);
  auto* graph_option = cli.add_flag("--graph", graph, "print the unit graph in Graphviz DOT (no rendering)");
  auto* stems_option =
      cli.add_option("--stems", stems_dir, "also write one WAV per unit and the mix into DIR")->type_name("DIR");
  auto* tail_option = cli.add_option("--tail", tail_seconds,
                                     "render up to SECONDS more after the last row, until a second below -90 dBFS")
                          ->type_name("SECONDS")
                          ->check(kFinite)
                          ->check(CLI::Range(0.0, kMaxTailSeconds));
  auto* float_option = cli.add_flag("--float", float_samples, "write 32-bit float samples (32,768 = 1.0), unclamped");
  cli.add_flag("-q,--quiet", quiet, "print no banner, output line or progress bar");
  int threads = DefaultThreads();
  auto* threads_option =
      cli.add_option("-j,--threads", threads, "render on N threads (default: the machine's cores); the same bytes")
          ->type_name("N")
          ->check(CLI::Range(1, kMaxThreads));
  for (CLI::Option* render_only : {output_option, stems_option, tail_option, float_option, threads_option}) {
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

  const bool to_stdout = output_path == "-";
  const bool renders = !info && !graph;
  if (renders && !module_path.empty() && !to_stdout && qel::SameFile(module_path, output_path)) {
    Complain(output_path, "is the input module; refusing to write over it");
    return kExitBadInput;
  }

  // 1. The module: the built-in song or a file ("-": standard input), checked
  //    whole before anything is rendered or written.
  std::vector<std::uint8_t> file_bytes;
  std::span<const std::uint8_t> bytes = qel::BuiltinModule();
  const std::string module_name = module_path.empty() ? "built-in song" : module_path;
  if (!module_path.empty()) {
    std::string error;
    bool too_large = false;
    if (!qel::ReadWholeFile(module_path, &file_bytes, &error, &too_large)) {
      Complain(module_name, error);
      return too_large ? kExitBadInput : kExitIo;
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

  if (to_stdout && isatty(STDOUT_FILENO)) {
    Complain("standard output", "is a terminal; refusing to write a WAV there (redirect it, or use -o FILE)");
    return kExitBadInput;
  }
  const qel::SampleFormat format = float_samples ? qel::SampleFormat::kFloat32 : qel::SampleFormat::kPcm16;
  const qel::WavLayout& layout = qel::LayoutOf(format);
  const auto tail_frames = static_cast<std::int64_t>(std::ceil(tail_seconds * qel::kSampleRate));
  const std::int64_t song_frames = qel::TotalFrames(*module);
  // The longest the render can get: the song, then the whole tail.
  const std::int64_t most_frames = song_frames + qel::FullTailRows(*module, tail_frames) * qel::FinalRowLength(*module);
  const std::uint64_t max_data_bytes = 0xFFFFFFFFull - static_cast<std::uint64_t>(layout.header_bytes - 8);
  const std::uint64_t data_bytes =
      static_cast<std::uint64_t>(most_frames) * static_cast<std::uint64_t>(layout.bytes_per_frame);
  if (data_bytes > max_data_bytes) {
    Complain(module_name, "the song would render " + qel::FormatCount(data_bytes) +
                              " bytes of sound, more than a WAV file's 32-bit sizes can describe (" +
                              qel::FormatCount(max_data_bytes) + ")");
    return kExitBadInput;
  }
  qel::RemoveTemporariesOnSignals();
  std::FILE* console = to_stdout ? stderr : stdout;

  // 2. The engine.
  if (!quiet) qel::PrintBanner(console);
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
      Complain(stems.failed_path().empty() ? stems_dir : stems.failed_path(), error);
      return kExitIo;
    }
    for (const std::string& path : stems.paths()) {
      if (!module_path.empty() && qel::SameFile(module_path, path)) {
        Complain(path, "is the input module; refusing to write over it");
        return kExitBadInput;
      }
    }
  }
  // A pipe, device, FIFO or socket gets its sizes up front, so its tail runs
  // the whole length.
  const bool streaming = to_stdout || output.is_stream() || stems.has_stream();
  if (!stems_dir.empty()) {
    if (!stems.WriteHeaders(streaming ? most_frames : -1, &error)) {
      Complain(stems.failed_path(), error);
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
  options.full_tail = streaming;
  options.known_frames = streaming ? most_frames : -1;
  options.listener = stems_dir.empty() ? nullptr : &stems;
  qel::RenderReport report;
  const bool rendered = qel::RenderSong(engine, to_stdout ? static_cast<qel::WavSink&>(stdout_sink) : file_sink,
                                        console, options, &report, &error);
  const std::string output_name = to_stdout ? "standard output" : output_path;
  bool done = rendered;
  std::string where = stems.failed_path().empty() ? output_name : stems.failed_path();
  // Every file is completed before any takes its name; then the renames run
  // as one uninterrupted sequence.
  if (done && !stems_dir.empty() && !stems.Finish(&error)) {
    done = false;
    where = stems.failed_path();
  }
  if (done && (to_stdout ? std::fflush(stdout) != 0 : !output.Finish(&error))) {
    if (to_stdout) error = "write failed";
    done = false;
    where = output_name;
  }
  if (done) {
    std::vector<qel::OutputFile*> files;
    std::vector<std::string> paths;
    if (!to_stdout) {
      files.push_back(&output);
      paths.push_back(output_path);
    }
    stems.Commit(&files, &paths);
    done = qel::ReplaceAll(files, paths, &where, &error);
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

}  // namespace

int main(int argc, char** argv) {
  // Running out of memory (a legal module can ask for a great deal) unwinds
  // through the output files, which remove their temporaries.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("qelwav: out of memory\n", stderr);
    return kExitIo;
  }
}
