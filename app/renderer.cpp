// The renderer's row loop and console text.
#include "app/renderer.h"

#include <cmath>
#include <vector>

#include "app/wav_header.h"

namespace qel {
namespace {

constexpr int kBarWidth = 60;

void Print(std::FILE* console, const char* text) {
  std::fputs(text, console);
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
  return static_cast<std::int16_t>(std::nearbyint(s));
}

void ApplyMasterTrackRow(SongEngine& engine) {
  const int p = engine.row_position;
  if (p >= engine.master.rows) return;
  const std::uint8_t volume = engine.master.volume[p];
  const std::uint8_t lines_per_beat = engine.master.lines_per_beat[p];
  const std::uint8_t tempo = engine.master.tempo[p];
  if (volume != kNoChange) engine.master_volume = volume;
  if (lines_per_beat != kNoChange) engine.lines_per_beat = lines_per_beat;
  if (tempo != kNoChange) engine.tempo = tempo;
  engine.row_length = RowLengthFor(engine.tempo, engine.lines_per_beat);
}

bool RenderSong(SongEngine& engine, WavSink& sink, std::FILE* console, std::string* error) {
  const auto header = WavHeaderTemplate();
  if (!sink.Write(header.data(), header.size(), error)) return false;

  // Sized for the longest row any tempo change can ask for, so no master
  // track can outgrow them.
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(kUnitBufferFrames) * 4);

  std::uint32_t total_frames = 0;
  int mark_position = 0;
  for (int i = 0; i < engine.song_length; ++i) {
    for (auto& unit : engine.units) {
      if (unit) unit->Tick();
    }
    ApplyMasterTrackRow(engine);
    engine.row_position += 1;
    const int frames = engine.row_length;
    RenderRow(engine, mix.data(), frames);

    std::uint8_t* out = samples.data();
    for (int f = 0; f < frames; ++f) {
      for (const float value : {mix[static_cast<std::size_t>(f)].left, mix[static_cast<std::size_t>(f)].right}) {
        const auto s = static_cast<std::uint16_t>(ConvertSample(engine.master_volume, value));
        *out++ = static_cast<std::uint8_t>(s);
        *out++ = static_cast<std::uint8_t>(s >> 8);
      }
    }
    total_frames += static_cast<std::uint32_t>(frames);
    if (!sink.Write(samples.data(), static_cast<std::size_t>(frames) * 4, error)) return false;

    const int q = static_cast<int>((static_cast<std::int64_t>(kBarWidth) * i) / engine.song_length);
    if (q > mark_position) {
      Print(console, "*");
      std::fflush(console);
      mark_position = q;
    }
  }

  std::uint8_t size[4];
  const std::uint32_t data_size = total_frames * 4;
  PutU32(size, data_size);
  if (!sink.WriteAt(kDataSizeOffset, size, 4, error)) return false;
  PutU32(size, data_size + 36);
  if (!sink.WriteAt(kRiffSizeOffset, size, 4, error)) return false;
  Print(console, "*\n\n");
  std::fflush(console);
  return true;
}

}  // namespace qel
