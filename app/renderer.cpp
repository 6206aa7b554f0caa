// The render to a WAV file: rows from the engine, samples to the sink, and the
// console text.
#include "app/renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "app/frame_window.h"
#include "app/wav_header.h"
#include "dsp/nearest_integer.h"

namespace qel {
namespace {

constexpr int kBarWidth = 60;
constexpr std::uint32_t kCanonicalNaN = 0x7FC00000;  // positive, quiet, no payload

void Print(std::FILE* console, const char* text) { std::fputs(text, console); }

// The largest magnitude so far; a NaN makes it infinite.
inline void TrackPeak(double s, double& peak) {
  const double magnitude = std::fabs(s);
  if (!(magnitude <= peak)) peak = std::isnan(s) ? std::numeric_limits<double>::infinity() : magnitude;
}

}  // namespace

void PrintBanner(std::FILE* console) {
  Print(console, "\n");
  Print(console, " ( QEL-Module -> WAV                  )\n");
  Print(console, " ( Standalone version                 )\n");
  std::fprintf(console, " ( Tolvek/PRQ @ %11s, %8s )\n", __DATE__, __TIME__);
  Print(console, "\n");
}

void PrintOutputLine(std::FILE* console, const std::string& path) {
  std::fprintf(console, " Output file is ( %s )\n\n", path.c_str());
}

void PrintProgressBar(std::FILE* console) {
  Print(console, " Rendering WAV [");
  for (int i = 0; i < kBarWidth; ++i) Print(console, ".");
  Print(console, "]\r");
  Print(console, " Rendering WAV [");
  std::fflush(console);
}

std::int16_t ConvertSample(std::uint8_t volume, float value) {
  const double s = static_cast<double>(volume) * static_cast<double>(value) * 127.0;
  if (std::isnan(s)) return 0;
  // Clamp before converting: values far outside the range (or infinite) have
  // no integer representation.
  if (s >= 32767.0) return 32767;
  if (s <= -32768.0) return -32768;
  return static_cast<std::int16_t>(NearestInteger(s));
}

bool RenderRows(SongEngine& engine, WavSink& sink, std::FILE* console, std::string* error) {
  return RenderRows(engine, sink, console, RenderOptions{}, nullptr, error);
}

double QuietLevel() {
  // 32,768 × 10^(-90 / 20), the product rounded to double.
  return 0x1.09456549be1bdp+0;
}

double EncodeRow(SampleFormat format, std::uint8_t volume, const StereoFrame* frames, int count, std::uint8_t* out,
                 RenderReport* report, std::int64_t row) {
  double peak = 0.0;
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  const float* values = reinterpret_cast<const float*>(frames);
  if (format == SampleFormat::kPcm16) {
    for (std::size_t i = 0; i < 2 * n; ++i) {
      const float value = values[i];
      // The same product ConvertSample rounds; ties to even make 32,767.5 the
      // first value that clamps upwards and anything below −32,768.5 downwards.
      const double s = static_cast<double>(volume) * static_cast<double>(value) * 127.0;
      TrackPeak(s, peak);
      if (report != nullptr && (s >= 32767.5 || s < -32768.5)) {
        if (report->clipped_samples == 0) report->first_clipped_row = row;
        report->clipped_samples += 1;
      }
      const auto v = static_cast<std::uint16_t>(ConvertSample(volume, value));
      *out++ = static_cast<std::uint8_t>(v);
      *out++ = static_cast<std::uint8_t>(v >> 8);
    }
    return peak;
  }
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const double s = static_cast<double>(volume) * static_cast<double>(values[i]) * 127.0;
    TrackPeak(s, peak);
    // volume × value × 127 / 32,768 is at most 0.99 × |value|: always a
    // float, infinities kept as they are. A NaN's sign and payload depend on
    // the processor that made it, so every NaN is written as the one quiet
    // NaN 0x7FC00000.
    const float sample = static_cast<float>(s / 32768.0);
    const std::uint32_t bits = std::isnan(sample) ? kCanonicalNaN : std::bit_cast<std::uint32_t>(sample);
    PutU32(out, bits);
    out += 4;
  }
  return peak;
}

std::int64_t FullTailRows(const SongModule& module, std::int64_t tail_frames) {
  const std::int64_t length = FinalRowLength(module);
  return tail_frames <= 0 ? 0 : (tail_frames + length - 1) / length;
}

void TailCount::RowMade(double peak, int row_frames, bool tail_row) {
  quiet_frames = peak < QuietLevel() ? quiet_frames + row_frames : 0;
  if (tail_row) frames += row_frames;
}

bool TailCount::GoesOn(const SongEngine& engine) const {
  return frames < tail_frames && engine.row_length > 0 && (full_tail || quiet_frames < kSampleRate);
}

namespace {

// The header the row loop starts with: the 16-bit template whose sizes are
// patched at the end, or the layout's header with the sizes it announces (0
// until patched).
bool WriteHeader(const RenderOptions& options, WavSink& sink, std::string* error) {
  if (options.format == SampleFormat::kPcm16 && options.known_frames < 0) {
    const auto header = WavHeaderTemplate();
    return sink.Write(header.data(), header.size(), error);
  }
  const auto header =
      WavHeader(options.format, static_cast<std::uint32_t>(std::max<std::int64_t>(options.known_frames, 0)));
  return sink.Write(header.data(), header.size(), error);
}

// The sizes of `frames` frames written over the header's, once every row is
// in.
bool PatchSizes(SampleFormat format, std::uint32_t frames, WavSink& sink, std::string* error) {
  const WavLayout& layout = LayoutOf(format);
  std::uint8_t size[4];
  const std::uint32_t data_size = frames * static_cast<std::uint32_t>(layout.bytes_per_frame);
  PutU32(size, data_size);
  if (!sink.WriteAt(static_cast<std::uint64_t>(layout.data_size_offset), size, 4, error)) return false;
  PutU32(size, data_size + static_cast<std::uint32_t>(layout.header_bytes) - 8);
  if (!sink.WriteAt(static_cast<std::uint64_t>(layout.riff_size_offset), size, 4, error)) return false;
  if (layout.fact_frames_offset < 0) return true;
  PutU32(size, frames);
  return sink.WriteAt(static_cast<std::uint64_t>(layout.fact_frames_offset), size, 4, error);
}

// The sizes once every row is in: patched, or held to those the header
// announced.
bool EndSizes(const RenderOptions& options, std::uint32_t frames, WavSink& sink, std::string* error) {
  if (options.known_frames < 0) return PatchSizes(options.format, frames, sink, error);
  if (frames == options.known_frames) return true;
  *error = "rendered " + FormatCount(frames) + " frames, not the " +
           FormatCount(static_cast<std::uint64_t>(options.known_frames)) + " its header announced";
  return false;
}

// A mark over the bar for each sixtieth of the song's rows done, after row
// `row`.
void MarkProgress(const RenderOptions& options, std::FILE* console, int row, int song_length, int* mark_position) {
  const int q = static_cast<int>((static_cast<std::int64_t>(kBarWidth) * row) / song_length);
  if (q <= *mark_position) return;
  if (options.progress) {
    Print(console, "*");
    std::fflush(console);
  }
  *mark_position = q;
}

// The row loop's rows: each one mixed, encoded, its part inside the window
// written, its peak counted for the tail, and the engine's observer told.
// The buffers are sized for the longest row any tempo change can ask for, so
// no master track can outgrow them.
class RowWriter {
 public:
  RowWriter(const RenderOptions& options, WavSink& sink, RenderReport& report)
      : options_(options),
        sink_(sink),
        report_(report),
        bytes_per_frame_(static_cast<std::size_t>(LayoutOf(options.format).bytes_per_frame)),
        mix_(kUnitBufferFrames),
        samples_(static_cast<std::size_t>(kUnitBufferFrames) * bytes_per_frame_),
        tail_{options.tail_frames, options.full_tail} {}

  bool Write(SongEngine& engine, std::int64_t row, bool tail_row, std::string* error) {
    const int frames = AdvanceRow(engine, mix_.data());
    const auto [from, to] = PartInWindow(options_.window, report_.frames, frames);
    // The whole row sets the quiet count; the clip count takes only the
    // window's samples, encoded once more (to the same bytes) when the row
    // is cut.
    const bool whole = from == 0 && to == frames;
    const std::uint8_t volume = engine.master.volume();
    const double peak =
        EncodeRow(options_.format, volume, mix_.data(), frames, samples_.data(), whole ? &report_ : nullptr, row);
    if (!whole && to > from) {
      EncodeRow(options_.format, volume, mix_.data() + from, static_cast<int>(to - from),
                samples_.data() + static_cast<std::size_t>(from) * bytes_per_frame_, &report_, row);
    }
    tail_.RowMade(peak, frames, tail_row);
    report_.rows += 1;
    report_.frames += frames;
    if (to > from) {
      written_frames_ += static_cast<std::uint32_t>(to - from);
      if (!sink_.Write(samples_.data() + static_cast<std::size_t>(from) * bytes_per_frame_,
                       static_cast<std::size_t>(to - from) * bytes_per_frame_, error)) {
        return false;
      }
    }
    return engine.observer == nullptr || engine.observer->RowDone(engine, frames, error);
  }

  // Past the window's end nothing more is written, so nothing more is
  // rendered.
  bool WindowDone() const { return options_.window.end_frame >= 0 && report_.frames >= options_.window.end_frame; }
  bool TailGoesOn(const SongEngine& engine) const { return tail_.GoesOn(engine); }
  std::uint32_t written_frames() const { return written_frames_; }

 private:
  const RenderOptions& options_;
  WavSink& sink_;
  RenderReport& report_;
  std::size_t bytes_per_frame_;
  std::vector<StereoFrame> mix_;
  std::vector<std::uint8_t> samples_;
  TailCount tail_;
  std::uint32_t written_frames_ = 0;
};

}  // namespace

bool RenderRows(SongEngine& engine, WavSink& sink, std::FILE* console, const RenderOptions& options,
                RenderReport* report, std::string* error) {
  RenderReport local_report;
  RenderReport& r = report != nullptr ? *report : local_report;
  r = RenderReport{};
  if (!WriteHeader(options, sink, error)) return false;
  RowWriter rows(options, sink, r);
  int mark_position = 0;
  // Nothing but this loop touches the engine until it returns: the song's
  // rows can go ahead as a pipeline, and whatever is still running when it
  // returns is waited for.
  struct HeldAtReturn {
    SongEngine& engine;
    ~HeldAtReturn() { HoldRows(engine); }
  } held{engine};
  PromiseRows(engine, engine.song_length);
  for (int i = 0; i < engine.song_length && !rows.WindowDone(); ++i) {
    if (!rows.Write(engine, i, false, error)) return false;
    MarkProgress(options, console, i, engine.song_length, &mark_position);
  }
  // The tail: rows past the last one, for as long as the options ask.
  for (std::int64_t row = std::max(engine.song_length, 0); !rows.WindowDone() && rows.TailGoesOn(engine); ++row) {
    if (!rows.Write(engine, row, true, error)) return false;
  }
  if (!EndSizes(options, rows.written_frames(), sink, error)) return false;
  if (options.progress) {
    Print(console, "*\n\n");
    std::fflush(console);
  }
  return true;
}

}  // namespace qel
