// A small module with a WavetableSynth, a BandLimitedSynth and a MonoSynth
// rendered through the whole program path: module bytes, engine start, the
// unit factory, the routes and the WAV file. The expected samples come from
// the three units built directly from the same rows and mixed by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "app/renderer.h"
#include "instruments/band_limited_synth.h"
#include "instruments/mono_synth.h"
#include "instruments/wavetable_synth.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::Rows;

constexpr std::uint8_t N = kNoChange;

const Rows kWavetableRows = {
    // pitch, shapes, levels, tune, A D S H R, mode, cutoff, resonance, sweep time, shape, amount, 2 notes
    {128, 2, 1, 200, 100, 130, 2, 3, 150, 1, 4, 1, 120, 80, 30, 100, 60, 0x41, 0x48},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, kNoteOff, 0},
    {N, N, N, N, N, N, N, N, N, N, N, 4, N, N, N, N, N, 0x45, kNoteOff},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 0, 0},
};
const Rows kBandLimitedRows = {
    // pitch, tune, A D S H R, mode, cutoff, resonance, sweep time, shape, amount, note
    {128, 140, 1, 2, 180, 0, 3, 2, 30, 50, 0, 0, 20, 0x51},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, 0x53},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, kNoteOff},
    {140, N, N, N, N, N, N, 0, N, N, N, N, N, 0},
};
const Rows kMonoRows = {
    // shapes, levels, detune, mode, cutoff, resonance, sweep time, depth, note
    {4, 0, 220, 150, 100, 3, 90, 100, 20, 40, 0x39},
    {N, N, N, N, N, N, N, N, N, N, 0x3C},
    {N, N, N, N, N, N, N, N, N, N, kNoteOff},
    {1, N, N, N, N, 0, N, N, N, N, 0x41},
};

TEST(SynthSongTest, AllThreeSynthsRenderThroughTheProgramPath) {
  ModulePlan plan = test::SilentPlan(static_cast<std::int32_t>(kWavetableRows.size()));
  plan.tempo = 150;
  plan.lines_per_beat = 8;  // 2,205 frames a row
  const int row_frames = 2646000 / (150 * 8);
  plan.units.push_back(test::Block(7, kWavetableRows, 2));
  plan.units.push_back(test::Block(17, kBandLimitedRows, 1));
  plan.units.push_back(test::Block(3, kMonoRows));
  plan.render_order = {2, 1, 3, 0};  // the last entry is never rendered
  plan.routes = {{1, 0, 255}, {2, 0, 128}, {3, 0, 200}};

  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  test::MemorySink sink;
  test::CapturedConsole console;
  std::string error;
  ASSERT_TRUE(RenderRows(*engine, sink, console.file(), &error)) << error;

  const std::size_t frames = kWavetableRows.size() * static_cast<std::size_t>(row_frames);
  ASSERT_EQ(sink.bytes.size(), 44 + frames * 4);
  EXPECT_EQ(test::ReadU32(sink.bytes, 40), frames * 4);
  EXPECT_EQ(test::ReadU32(sink.bytes, 4), frames * 4 + 36);

  // The same units built directly (the engine has built the shared tables),
  // ticked once a row and mixed in render order with the route gains.
  const std::vector<std::uint8_t> wavetable_cells = test::ColumnMajor(kWavetableRows);
  const std::vector<std::uint8_t> band_limited_cells = test::ColumnMajor(kBandLimitedRows);
  const std::vector<std::uint8_t> mono_cells = test::ColumnMajor(kMonoRows);
  WavetableSynth wavetable(4, wavetable_cells.data(), 2);
  BandLimitedSynth band_limited(4, band_limited_cells.data(), 1);
  MonoSynth mono(4, mono_cells.data());
  struct Source {
    Unit* unit;
    double gain;
    float peak;
  };
  Source sources[] = {{&band_limited, static_cast<float>(128 / 255.0), 0.0f},
                      {&wavetable, 1.0, 0.0f},
                      {&mono, static_cast<float>(200 / 255.0), 0.0f}};
  std::vector<std::uint8_t> expected;
  std::vector<StereoFrame> buffer(static_cast<std::size_t>(row_frames));
  for (std::size_t row = 0; row < kWavetableRows.size(); ++row) {
    wavetable.Tick();
    band_limited.Tick();
    mono.Tick();
    std::vector<StereoFrame> mix(static_cast<std::size_t>(row_frames), StereoFrame{0.0f, 0.0f});
    for (Source& s : sources) {
      if (!s.unit->Render(buffer.data(), row_frames)) continue;
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        mix[i].left = static_cast<float>(static_cast<double>(buffer[i].left) * s.gain + mix[i].left);
        mix[i].right = static_cast<float>(static_cast<double>(buffer[i].right) * s.gain + mix[i].right);
        s.peak = std::max(s.peak, std::fabs(buffer[i].left));
      }
    }
    for (const StereoFrame& f : mix) {
      for (const float v : {f.left, f.right}) {
        const auto sample = static_cast<std::uint16_t>(ConvertSample(254, v));
        expected.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        expected.push_back(static_cast<std::uint8_t>(sample >> 8));
      }
    }
  }
  for (const Source& s : sources) EXPECT_GT(s.peak, 0.01f);
  const std::vector<std::uint8_t> data(sink.bytes.begin() + 44, sink.bytes.end());
  EXPECT_EQ(data, expected);
}

}  // namespace
}  // namespace qel
