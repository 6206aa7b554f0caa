// qelwav: renders a song module to a 16-bit stereo 44.1 kHz WAV file.
//
//   module bytes → checked SongModule → SongEngine → rows → mix → WAV file
//
// Without arguments it renders the built-in song to output.wav exactly as it
// always has; the options (app/options.h) add a summary (--info, --graph),
// stems, a tail, float output and output to a pipe, and other containers,
// sample sizes, rates, levels and tags through the encoder. A song source
// (.toml) is compiled in memory and lends its unit names to everything that
// names units; --start/--end, --solo/--mute render the part being worked on;
// several modules render as a batch; --play hands over to the player
// (app/player.h), which plays the song through the audio output instead.
//
// One song's story: the song read, the render job made from the options
// (app/render_job.h), the song rendered into its files through one sequence
// whichever sinks the output chose (app/render_files.h), the files all taking
// their names in one step at the end (app/output_commit.h).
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

#include "app/messages.h"
#include "app/options.h"
#include "app/player.h"
#include "app/printable.h"
#include "app/publish.h"
#include "app/render_files.h"
#include "app/render_job.h"
#include "app/renderer.h"
#include "app/song_info.h"
#include "app/song_source.h"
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
using qel::Warn;

// Module bytes → checked SongModule: the built-in song or a file ("-":
// standard input), read within a bound, or a song source compiled in memory
// (the same bytes `qelsong compile` writes), checked whole before anything
// is rendered or written.
ExitStatus ReadSong(const std::string& module_path, std::unique_ptr<qel::LoadedSong>* song) {
  qel::LoadError error;
  *song = qel::LoadSong(module_path, &error);
  if (*song == nullptr) {
    std::fprintf(stderr, "qelwav: %s\n", qel::Printable(error.message).c_str());
    // A file that cannot be read is an input failure; one too large to be a
    // song is a bad module.
    return error.unreadable && !error.too_large ? kExitIo : kExitBadInput;
  }
  for (const std::string& note : (*song)->notes) Complain(module_path, "note: " + note);
  return std::nullopt;
}

// --info, --info --json or --graph: the module's summary on standard output.
int PrintSummary(const Options& options, const qel::LoadedSong& song) {
  const std::string text = options.graph  ? qel::GraphDot(song.module, song.name, song.unit_names)
                           : options.json ? qel::InfoJson(song.module, song.name, song.unit_names, song.tags)
                                          : qel::InfoText(song.module, song.name, song.unit_names, song.tags);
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
    std::unique_ptr<qel::LoadedSong> loaded;
    if (const ExitStatus failed = ReadSong(path, &loaded)) {
      if (status == 0) status = *failed;
      continue;
    }
    const qel::LoadedSong& song = *loaded;
    if (options.json) {
      all.push_back(qel::InfoJsonValue(song.module, song.name, song.unit_names, song.tags));
    } else {
      if (!text.empty()) text += "\n";
      text += options.graph ? qel::GraphDot(song.module, song.name, song.unit_names)
                            : qel::InfoText(song.module, song.name, song.unit_names, song.tags);
    }
  }
  if (options.json) text = qel::InfoJsonText(all);
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    Complain("standard output", "write failed");
    return kExitIo;
  }
  return status;
}

// One song, from its bytes to its file: the whole data path.
int RenderOneSong(const Options& options) {
  std::unique_ptr<qel::LoadedSong> loaded;  // module bytes → checked SongModule
  if (const ExitStatus status = ReadSong(options.module_path, &loaded)) return *status;
  qel::LoadedSong& song = *loaded;
  // A song source's own mistakes are said wherever it is read; its graph's
  // come with every render too, not only under --info.
  for (const qel::SongWarning& w : song.source_warnings) std::fprintf(stderr, "qelwav: %s\n", w.Text().c_str());
  if (options.info || options.graph) return PrintSummary(options, song);
  Warn(song.name, qel::IsSongSource(options.module_path)
                      ? qel::ModuleWarnings(song.module, qel::AnalyseGraph(song.module), song.unit_names)
                      : song.module.warnings);

  RenderJob job;
  if (const ExitStatus status = qel::MakeRenderJob(options, song, &job)) return *status;
  if (const ExitStatus status = qel::SilenceUnits(options, &song)) return *status;
  qel::RemoveTemporariesOnSignals();
  if (!job.quiet) qel::PrintBanner(job.console);
  // Rows → mix → the row loop's own WAV, or every other output through the
  // encoder: one render, whichever sink it writes into.
  return qel::RenderSong(job, song);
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
