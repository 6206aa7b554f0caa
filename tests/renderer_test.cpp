// The render: the 16-bit conversion, the WAV sizes and the console text.
#include "app/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "app/wav_header.h"
#include "platform/audio_device.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// Renders small songs in memory and compares the output with exact numbers. A plan is written to
// module bytes, read back as a module and started as an engine; RenderRows then sends the WAV to a
// memory sink and the progress marks to a captured console. The sample conversion is checked
// directly, without an engine. The expected sizes rest on stereo 16-bit frames of 4 bytes after a
// 44-byte header.
TEST(RendererTest, ConversionRoundsTiesToEvenAndClamps) {
  struct Case {
    std::uint8_t volume;
    float value;
    std::int16_t expected;
  };
  // The results follow volume × value × 127: 254 × 1.0 × 127 = 32,258 fits, while 254 × 1.1 × 127
  // ≈ 35,484 exceeds 16 bits and clamps. NaN gives 0, not a limit.
  const Case cases[] = {
      {1, 1.5f, 190},  // 190.5 → 190
      {1, 0.5f, 64},   // 63.5 → 64
      {254, 1.0f, 32258},
      {254, 1.1f, 32767},
      {254, -1.1f, -32768},
      {0, 0.9f, 0},
      {255, 1e30f, 32767},
      {255, -1e30f, -32768},
      {254, std::numeric_limits<float>::infinity(), 32767},
      {254, -std::numeric_limits<float>::infinity(), -32768},
      {254, std::nanf(""), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertSample(c.volume, c.value), c.expected) << int{c.volume} << " × " << c.value;
  }
}

struct Rendered {
  std::vector<std::uint8_t> wav;
  std::string console;
};

// A failed render is recorded with EXPECT_TRUE because ASSERT_TRUE needs a void function; the
// caller still gets whatever reached the sink.
Rendered Render(const ModulePlan& plan) {
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  test::MemorySink sink;
  test::CapturedConsole console;
  std::string error;
  EXPECT_TRUE(RenderRows(*engine, sink, console.file(), &error)) << error;
  return {sink.bytes, console.Text()};
}

TEST(RendererTest, SongLengthZeroIsTheHeaderAlone) {
  const Rendered r = Render(test::SilentPlan(0));
  ASSERT_EQ(r.wav.size(), 44u);
  // Offset 40 holds the byte count of the samples; offset 4 holds the file size less 8, so 44 − 8
  // = 36 here.
  EXPECT_EQ(test::ReadU32(r.wav, 40), 0u);
  EXPECT_EQ(test::ReadU32(r.wav, 4), 36u);
  EXPECT_EQ(r.console, "*\n\n");
  const auto header = WavHeaderTemplate();
  // The two size fields, bytes 4–7 and 40–43, are left out because they depend on the song.
  EXPECT_TRUE(std::equal(r.wav.begin(), r.wav.begin() + 4, header.begin()));
  EXPECT_TRUE(std::equal(r.wav.begin() + 8, r.wav.begin() + 40, header.begin() + 8));
}

TEST(RendererTest, MarksCoverTheBar) {
  struct Case {
    int rows;
    // Excludes the closing mark, so 60 and 100 rows both end with 60 marks, and 10 rows with 10.
    int marks_during;  // printed while the song's rows render
  };
  // 125 BPM × 4: 5,292 frames a row.
  for (const Case c : {Case{1, 0}, Case{10, 9}, Case{59, 58}, Case{60, 59}, Case{100, 59}}) {
    SCOPED_TRACE(c.rows);
    const Rendered r = Render(test::SilentPlan(c.rows));
    EXPECT_EQ(r.console, std::string(static_cast<std::size_t>(c.marks_during), '*') + "*\n\n");
    EXPECT_EQ(r.wav.size(), 44u + static_cast<std::size_t>(c.rows) * 5292 * 4);
    EXPECT_EQ(test::ReadU32(r.wav, 40), static_cast<std::uint32_t>(c.rows * 5292 * 4));
    EXPECT_EQ(test::ReadU32(r.wav, 4), static_cast<std::uint32_t>(c.rows * 5292 * 4 + 36));
  }
}

TEST(RendererTest, MasterTrackChangesRowLengthAndVolume) {
  ModulePlan plan = test::SilentPlan(3);
  // The 255 cells of row 0 leave the starting 5,292 frames in force.
  plan.units[0].rows = {{255, 255, 255}, {10, 2, 150}};  // row 1: 2,646,000 / 300 = 8,820
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  std::unique_ptr<SongEngine> engine = test::Start(module);
  test::MemorySink sink;
  test::CapturedConsole console;
  std::string error;
  ASSERT_TRUE(RenderRows(*engine, sink, console.file(), &error));
  EXPECT_EQ(engine->master.volume(), 10);
  EXPECT_EQ(engine->row_length, 8820);
  // Row 2 has no cells in the plan and keeps row 1's length: 22,932 frames, or 91,728 bytes.
  EXPECT_EQ(test::ReadU32(sink.bytes, 40), static_cast<std::uint32_t>((5292 + 8820 + 8820) * 4));
}

TEST(RendererTest, ConsoleTextOfAFailedDevice) {
  class NoDevice : public AudioDevice {
   public:
    int Create() override { return -1; }
  };
  const std::vector<std::uint8_t> bytes = WriteModule(test::SilentPlan(500));
  const SongModule module = test::MustRead(bytes);
  NoDevice device;
  SongEngine engine;
  EXPECT_FALSE(StartEngine(engine, device, module));
  test::MemorySink sink;
  test::CapturedConsole console;
  PrintBanner(console.file());
  PrintOutputLine(console.file(), "output.wav");
  // The bar ends with a carriage return and its own prefix, so the marks of RenderRows overwrite
  // the dots.
  PrintProgressBar(console.file());
  std::string error;
  // Rendering succeeds even though the engine did not start: the 500 planned rows give no samples,
  // only the header.
  ASSERT_TRUE(RenderRows(engine, sink, console.file(), &error));
  const std::string text = console.Text();
  // The third banner line carries the build's date and time.
  const std::regex expected(
      "\n \\( QEL-Module -> WAV                  \\)\n"
      " \\( Standalone version                 \\)\n"
      " \\( Tolvek/PRQ @ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2} \\)\n"
      "\n Output file is \\( output\\.wav \\)\n\n"
      " Rendering WAV \\[\\.{60}\\]\r Rendering WAV \\[\\*\n\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  // Starts past the leading newline and stops at the output line; the empty line between them has
  // end equal to start and is not measured.
  for (std::size_t start = 1, end = 0; (end = text.find('\n', start)) < text.find(" Output"); start = end + 1) {
    if (end > start) {
      EXPECT_EQ(end - start, 39u) << "banner line at " << start;
    }
  }
  ASSERT_EQ(sink.bytes.size(), 44u);
  EXPECT_EQ(test::ReadU32(sink.bytes, 40), 0u);
  EXPECT_EQ(test::ReadU32(sink.bytes, 4), 36u);
}

}  // namespace
}  // namespace qel
