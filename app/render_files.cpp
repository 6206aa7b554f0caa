// The one render of a song into its files: the outputs opened, the rows
// made, every file finished and committed, the closing words said.
#include "app/render_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/level_target.h"
#include "app/main_sinks.h"
#include "app/output_commit.h"
#include "app/output_sinks.h"
#include "app/renderer.h"
#include "app/unit_meter.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "platform/audio_device.h"
#include "platform/files.h"

namespace qel {
namespace {

// Checked SongModule → SongEngine; the units' load warnings follow.
void StartSongEngine(const RenderJob& job, const LoadedSong& song, AudioDevice& device, SongEngine& engine) {
  StartEngine(engine, device, song.module);
  UseThreads(engine, job.threads);
  Warn(song.name, engine.warnings);
}

// --fade-out: its frames end where what is written ends (the window's end, or
// the song's with the whole tail, which then runs its full length so that
// the end is known before the fade begins), and start SECONDS before that, or
// at the first frame written when that is shorter.
void PlaceFadeOut(const RenderJob& job, double seconds, RenderOptions* rows, EncodeOptions* encode) {
  rows->full_tail = true;
  const auto fade_frames = static_cast<std::int64_t>(std::ceil(seconds * kSampleRate));
  encode->fade_end_frame = job.window.first_frame + job.most_frames;
  encode->fade_first_frame = std::max(job.window.first_frame, encode->fade_end_frame - fade_frames);
}

// Engine frames rendered past a window's end when the rate changes, so the
// rate converter has the input that follows the window's last frames, as in
// the whole render: a second, far longer than its filter.
constexpr std::int64_t kConverterLookahead = kSampleRate;

// The row loop of an encoded render, whose own bytes go nowhere, and the
// encoder's window, length and fade to go with it. The encoder cuts the
// window (--start/--end) out of every row it gets, and its options carry it
// to the encoded stems and the measuring passes; the row loop keeps every
// row up to the window's end and, at another rate, on as far as the
// converter looks ahead.
void EncodedRowLoop(const RenderJob& job, OutputChoice* choice, RenderOptions* rows) {
  choice->encode.window = job.window;
  const std::int64_t end = job.window.end_frame;
  const bool converts = choice->encode.format.rate_hz != kSampleRate;
  rows->window.end_frame = end < 0 ? -1 : end + (converts ? kConverterLookahead : 0);
  // The encoder counts the clipping.
  rows->format = SampleFormat::kFloat32;
  // A WAV on a pipe announces its length first, so there the tail runs its
  // whole length, as for the plain WAV.
  if (job.to_stdout && choice->encode.format.container == Container::kWav) {
    rows->full_tail = true;
    choice->encode.known_frames = job.most_frames;
  }
  if (choice->fade_out_seconds > 0.0) PlaceFadeOut(job, choice->fade_out_seconds, rows, &choice->encode);
}

// The row loop's options, and the part written (--start/--end) as each main
// output cuts it: the row loop's own WAV out of its rows, with its stems;
// the encoder out of the mix it gets. The sizes a stream announces wait for
// the files (MainSink::Open and Start).
RenderOptions RowLoop(const RenderJob& job, OutputChoice* choice) {
  RenderOptions rows;
  rows.progress = !job.quiet;
  rows.tail_frames = job.tail_frames;
  if (!choice->own_wav) {
    EncodedRowLoop(job, choice, &rows);
    return rows;
  }
  rows.format = job.format;
  rows.window = job.window;
  return rows;
}

// --normalize's measuring passes (app/level_target.h), said where they fail;
// the pass that writes then draws what a fresh process would.
ExitStatus ChooseLevelOrComplain(const RenderJob& job, const LoadedSong& song, const RenderOptions& rows,
                                 OutputChoice* choice, LevelChoice* level) {
  if (!choice->normalize) return std::nullopt;
  if (!job.quiet) std::fputs(" Measuring loudness\n\n", job.console);
  std::string error;
  if (!ChooseLevel(song.module, rows, job.threads, job.output_path, choice, level, &error)) {
    EndIfOutOfMemory(error);
    Complain(job.to_stdout ? "standard output" : job.output_path, error);
    return kExitIo;
  }
  if (level->silent) Complain(song.name, "warning: silent; the level stays as it is");
  RestartRandomSource();
  return std::nullopt;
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

// --stems: the stems of the main output's kind, each file refused where it
// would write over the input or the output.
ExitStatus OpenStems(const RenderJob& job, SongEngine& engine, MainSink& main, std::unique_ptr<StemSink>* stems) {
  if (job.stems_dir.empty()) return std::nullopt;
  std::string error;
  if (!main.OpenStems(job.stems_dir, engine, job.unit_names, stems, &error)) {
    EndIfOutOfMemory(error);
    Complain((*stems)->failed_path().empty() ? job.stems_dir : (*stems)->failed_path(), error);
    return kExitIo;
  }
  return RefuseStemClashes(job.module_path, job.output_path, (*stems)->paths());
}

// Every output, before the first row: the main output's file and what it
// needs beyond it, the stems, then the sizes each announces.
ExitStatus OpenOutputs(const RenderJob& job, SongEngine& engine, MainSink& main, std::unique_ptr<StemSink>* stems,
                       RenderOptions* rows) {
  if (const ExitStatus status = OpenMainOutput(job, &main.file())) return status;
  if (const ExitStatus status = main.Open(rows)) return status;
  if (const ExitStatus status = OpenStems(job, engine, main, stems)) return status;
  return main.Start(stems->get(), rows);
}

// The engine's observers, each put in front of the one before: the stems see
// each row last, the encoder (when it writes the output) its mix before them,
// and the unit meter (when given) every unit's buffer first, over the part
// written.
void WatchRows(const RenderJob& job, SongEngine& engine, MainSink& main, StemSink* stems,
               std::optional<UnitMeter>* meter) {
  if (stems != nullptr) stems->Watch(engine);
  main.Watch(engine);
  if (meter == nullptr) return;
  meter->emplace(engine.unit_count);
  (*meter)->Window(job.window);
  (*meter)->Watch(engine);
}

// A render that failed after its progress bar began: the bar's line ended,
// then what failed and where.
int SayOutputFailed(const RenderJob& job, const std::string& where, const std::string& error) {
  EndIfOutOfMemory(error);
  if (!job.quiet) {
    std::fputs("\n", job.console);
    std::fflush(job.console);
  }
  Complain(where, error);
  return kExitIo;
}

// The closing words of a committed render: the units that stayed silent or
// clipped (a song source's), the samples clamped in the mix and in each
// stem, and the level a loudness target reached.
void SayClosingWords(const LoadedSong& song, const std::optional<UnitMeter>& meter, const MainSink& main,
                     const RenderReport& rows, const StemSink* stems) {
  if (meter) {
    Warn(song.name, LevelWarnings(song.module, meter->levels(), song.unit_names, meter->first_row(),
                                  meter->end_row() < 0 ? 0 : meter->end_row()));
  }
  main.ReportClipping(rows);
  if (stems != nullptr) {
    for (const auto& [path, stem] : stems->Reports()) {
      ReportStemClipping(path, stem.clipped_samples, stem.first_clipped_row);
    }
  }
  main.ReportLevel();
}

}  // namespace

int RenderSong(const RenderJob& job, const LoadedSong& song) {
  OutputChoice choice = job.output;
  RenderOptions rows = RowLoop(job, &choice);
  LevelChoice level;
  if (const ExitStatus status = ChooseLevelOrComplain(job, song, rows, &choice, &level)) return *status;

  AudioDevice device;
  SongEngine engine;  // checked SongModule → units, buffers and the graph
  StartSongEngine(job, song, device, engine);
  const std::unique_ptr<MainSink> main = MakeMainSink(job, choice, level);
  std::unique_ptr<StemSink> stems;
  if (const ExitStatus status = OpenOutputs(job, engine, *main, &stems, &rows)) return *status;
  // A song source is being worked on: its units are metered, to say which
  // stayed silent or clipped.
  std::optional<UnitMeter> meter;
  WatchRows(job, engine, *main, stems.get(), song.unit_names.empty() ? nullptr : &meter);

  if (!job.quiet) PrintProgressBar(job.console);
  RenderReport report;
  std::string error;
  const bool rendered = RenderRows(engine, main->row_bytes(), job.console, rows, &report, &error);
  std::string where = stems != nullptr && !stems->failed_path().empty() ? stems->failed_path() : main->name();
  if (!rendered || !FinishAndCommit(*main, stems.get(), job.stems_dir, &where, &error)) {
    return SayOutputFailed(job, where, error);
  }
  SayClosingWords(song, meter, *main, report, stems.get());
  return 0;
}

}  // namespace qel
