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

bool RenderRows(SongEngine& engine, WavSink& sink, std::FILE* console, const RenderOptions& options,
                RenderReport* report, std::string* error) {
  RenderReport local_report;
  RenderReport& r = report != nullptr ? *report : local_report;
  r = RenderReport{};
  const WavLayout& layout = LayoutOf(options.format);
  const bool patch_sizes = options.known_frames < 0;
  if (options.format == SampleFormat::kPcm16 && patch_sizes) {
    const auto header = WavHeaderTemplate();
    if (!sink.Write(header.data(), header.size(), error)) return false;
  } else {
    const auto header =
        WavHeader(options.format, static_cast<std::uint32_t>(std::max<std::int64_t>(options.known_frames, 0)));
    if (!sink.Write(header.data(), header.size(), error)) return false;
  }

  // Sized for the longest row any tempo change can ask for, so no master
  // track can outgrow them.
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(kUnitBufferFrames) *
                                    static_cast<std::size_t>(layout.bytes_per_frame));

  std::uint32_t total_frames = 0;
  TailCount tail{options.tail_frames, options.full_tail};
  int mark_position = 0;
  // Encodes and writes the row just mixed, and tells the engine's observer.
  const auto bytes_per_frame = static_cast<std::size_t>(layout.bytes_per_frame);
  auto write_row = [&](std::int64_t row, int frames, bool tail_row) {
    // The part of the row inside the window written.
    const auto [from, to] = PartInWindow(options.window, r.frames, frames);
    // The whole row sets the quiet count; the clip count takes only the
    // window's samples, encoded once more (to the same bytes) when the row
    // is cut.
    const bool whole = from == 0 && to == frames;
    const std::uint8_t volume = engine.master.volume();
    const double peak =
        EncodeRow(options.format, volume, mix.data(), frames, samples.data(), whole ? &r : nullptr, row);
    if (!whole && to > from) {
      EncodeRow(options.format, volume, mix.data() + from, static_cast<int>(to - from),
                samples.data() + static_cast<std::size_t>(from) * bytes_per_frame, &r, row);
    }
    tail.RowMade(peak, frames, tail_row);
    r.rows += 1;
    r.frames += frames;
    if (to > from) {
      total_frames += static_cast<std::uint32_t>(to - from);
      if (!sink.Write(samples.data() + static_cast<std::size_t>(from) * bytes_per_frame,
                      static_cast<std::size_t>(to - from) * bytes_per_frame, error)) {
        return false;
      }
    }
    return engine.observer == nullptr || engine.observer->RowDone(engine, frames, error);
  };

  // Past the window's end nothing more is written, so nothing more is rendered.
  auto window_done = [&] { return options.window.end_frame >= 0 && r.frames >= options.window.end_frame; };
  for (int i = 0; i < engine.song_length && !window_done(); ++i) {
    if (!write_row(i, AdvanceRow(engine, mix.data()), false)) return false;

    const int q = static_cast<int>((static_cast<std::int64_t>(kBarWidth) * i) / engine.song_length);
    if (q > mark_position) {
      if (options.progress) {
        Print(console, "*");
        std::fflush(console);
      }
      mark_position = q;
    }
  }

  // The tail: rows past the last one, for as long as the options ask.
  for (std::int64_t row = std::max(engine.song_length, 0); !window_done() && tail.GoesOn(engine); ++row) {
    if (!write_row(row, AdvanceRow(engine, mix.data()), true)) return false;
  }

  if (patch_sizes) {
    std::uint8_t size[4];
    const std::uint32_t data_size = total_frames * static_cast<std::uint32_t>(layout.bytes_per_frame);
    PutU32(size, data_size);
    if (!sink.WriteAt(static_cast<std::uint64_t>(layout.data_size_offset), size, 4, error)) return false;
    PutU32(size, data_size + static_cast<std::uint32_t>(layout.header_bytes) - 8);
    if (!sink.WriteAt(static_cast<std::uint64_t>(layout.riff_size_offset), size, 4, error)) return false;
    if (layout.fact_frames_offset >= 0) {
      PutU32(size, total_frames);
      if (!sink.WriteAt(static_cast<std::uint64_t>(layout.fact_frames_offset), size, 4, error)) return false;
    }
  } else if (total_frames != options.known_frames) {
    *error = "rendered " + FormatCount(total_frames) + " frames, not the " +
             FormatCount(static_cast<std::uint64_t>(options.known_frames)) + " its header announced";
    return false;
  }
  if (options.progress) {
    Print(console, "*\n\n");
    std::fflush(console);
  }
  return true;
}

}  // namespace qel
