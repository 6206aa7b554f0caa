// The render job: the output chosen, the sizes checked, the window read.
#include "app/render_job.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>

#include "app/printable.h"
#include "app/render_part.h"
#include "app/renderer.h"
#include "app/song_position.h"
#include "engine/song_module.h"
#include "platform/files.h"

namespace qel {
namespace {

// Room a WAV written by the encoder keeps for its header and the tag chunks
// below the 32-bit RIFF size: a fixed part, and each tag's text twice (the
// INFO and the ID3v2 chunk) with its frame headers.
std::uint64_t EncodedWavHeaderRoom(const SoundTags& tags) {
  std::uint64_t room = 65536;
  for (const TagField& field : kTagFields) room += 2 * ((tags.*field.text).size() + 32);
  return room;
}

// The sample bytes of an encoded WAV of `frames` engine frames.
std::uint64_t EncodedWavBytes(const SoundFormat& format, std::int64_t frames) {
  const int bytes_per_frame = format.bits == SampleBits::k16 ? 4 : format.bits == SampleBits::k24 ? 6 : 8;
  const double at_rate = std::ceil(static_cast<double>(frames) * format.rate_hz / kSampleRate) + 1.0;
  return static_cast<std::uint64_t>(at_rate) * static_cast<std::uint64_t>(bytes_per_frame);
}

// --start and --end as the frames written. The render's length shrinks to
// the window, so a pipe's header announces what it gets.
ExitStatus ReadWindow(const Options& options, const LoadedSong& song, RenderJob* job) {
  if (options.start.empty() && options.end.empty()) return std::nullopt;
  std::int64_t first = 0;
  std::int64_t end = job->most_frames;
  for (const auto& [text, frame, flag] :
       {std::tuple{&options.start, &first, "--start"}, std::tuple{&options.end, &end, "--end"}}) {
    if (text->empty()) continue;
    SongPosition position;
    std::string error;
    std::optional<std::int64_t> at;
    if (ParsePosition(*text, &position, &error)) at = FrameOf(song.module, position, *text, &error);
    if (!at) {
      Complain(flag, error);
      return kExitBadInput;
    }
    *frame = *at;
  }
  if (first >= job->most_frames) {
    Complain("--start", options.start + " is frame " + FormatCount(static_cast<std::uint64_t>(first)) +
                            ", past the render's " + FormatCount(static_cast<std::uint64_t>(job->most_frames)) +
                            " frames");
    return kExitBadInput;
  }
  end = std::min(end, job->most_frames);
  if (end <= first) {
    Complain("--end", options.end + " does not come after --start " + (options.start.empty() ? "0" : options.start));
    return kExitBadInput;
  }
  job->window = {first, options.end.empty() ? -1 : end};
  job->most_frames = end - first;
  return std::nullopt;
}

}  // namespace

ExitStatus SilenceUnits(const Options& options, LoadedSong* song) {
  LoadError error;
  if (!ApplyUnitChoice(*song, UnitChoice{options.solo, options.mute}, &error)) {
    std::fprintf(stderr, "qelwav: %s\n", Printable(error.message).c_str());
    return kExitBadInput;
  }
  return std::nullopt;
}

ExitStatus MakeRenderJob(const Options& options, const LoadedSong& song, RenderJob* job) {
  job->module_path = options.module_path;
  job->output_path = options.output_path;
  job->to_stdout = options.output_path == "-";
  job->stems_dir = options.stems_dir;
  job->quiet = options.quiet;
  job->threads = options.threads;
  job->unit_names = song.unit_names;
  if (job->to_stdout && isatty(STDOUT_FILENO)) {
    Complain("standard output", "is a terminal; refusing to write a WAV there (redirect it, or use -o FILE)");
    return kExitBadInput;
  }
  if (!job->to_stdout && !job->module_path.empty() && SameFile(job->module_path, job->output_path)) {
    Complain(job->output_path, "is the input module; refusing to write over it");
    return kExitBadInput;
  }
  OutputRequest request = options.request;
  request.float_samples = options.float_samples;
  std::string choice_error;
  if (!ChooseOutput(request, options.output_path, &job->output, &choice_error)) {
    Complain("options", choice_error);
    return kExitBadInput;
  }
  // A song source's tags go into the files that are published through the
  // encoder; a plain WAV stays the bytes of the compiled module's render.
  if (!job->output.own_wav) {
    for (const TagField& field : kTagFields) {
      if ((request.tags.*field.text).empty()) request.tags.*field.text = song.tags.*field.text;
    }
    if (!ChooseOutput(request, options.output_path, &job->output, &choice_error)) {
      Complain("options", choice_error);
      return kExitBadInput;
    }
  }
  job->format = job->output.own_format;
  const WavLayout& layout = LayoutOf(job->format);
  const SongModule& module = song.module;
  job->tail_frames = static_cast<std::int64_t>(std::ceil(options.tail_seconds * kSampleRate));
  job->most_frames = TotalFrames(module) + FullTailRows(module, job->tail_frames) * FinalRowLength(module);
  if (const ExitStatus status = ReadWindow(options, song, job)) return status;
  const bool own_wav = job->output.own_wav;
  const std::uint64_t max_data_bytes = 0xFFFFFFFFull - (own_wav ? static_cast<std::uint64_t>(layout.header_bytes - 8)
                                                                : EncodedWavHeaderRoom(job->output.encode.tags));
  const std::uint64_t data_bytes =
      own_wav ? static_cast<std::uint64_t>(job->most_frames) * static_cast<std::uint64_t>(layout.bytes_per_frame)
              : EncodedWavBytes(job->output.encode.format, job->most_frames);
  if (job->output.encode.format.container == Container::kWav && data_bytes > max_data_bytes) {
    Complain(song.name, "the song would render " + FormatCount(data_bytes) +
                            " bytes of sound, more than a WAV file's 32-bit sizes can describe (" +
                            FormatCount(max_data_bytes) + ")");
    return kExitBadInput;
  }
  job->console = job->to_stdout ? stderr : stdout;
  return std::nullopt;
}

}  // namespace qel
