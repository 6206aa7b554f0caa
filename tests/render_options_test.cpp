// The render's options in process: stems that add up to the mix, the clip
// count, the tail, float samples and sizes written up front.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/renderer.h"
#include "app/stems.h"
#include "app/wav_header.h"
#include "engine/unit_types.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr std::uint8_t kClipper = 2;
constexpr std::uint8_t kDelay = 5;
constexpr int kRowFrames = 5292;  // 125 BPM × 4 lines per beat

// Sound that changes with every frame and row: level × (1 + frame % 7) ×
// (renders so far + 1) / 8, added onto the input when `add`. Returns `result`.
class RampUnit : public Unit {
 public:
  RampUnit(float level, bool add, bool result = true) : level_(level), add_(add), result_(result) {}
  void Tick() override { ++ticks; }
  bool Render(StereoFrame* buffer, int frames) override {
    ++renders;
    for (int f = 0; f < frames; ++f) {
      const float v = static_cast<float>(level_ * (1 + f % 7) * renders / 8.0);
      buffer[f].left = add_ ? static_cast<float>(buffer[f].left * 0.5 + v) : v;
      buffer[f].right = add_ ? static_cast<float>(buffer[f].right * 0.25 - v) : -v;
    }
    return result_;
  }
  int ticks = 0;
  int renders = 0;

 private:
  float level_;
  bool add_;
  bool result_;
};

// A module of the given types with one-row blocks (unit 0 the master track),
// started, with RampUnits in the slots that `units` names.
struct Song {
  Song(std::vector<std::uint8_t> types, std::vector<std::uint8_t> order, std::vector<RoutePlan> routes, int rows) {
    const ModulePlan plan = test::GraphPlan(types, std::move(order), std::move(routes), rows);
    bytes = WriteModule(plan);
    module = test::MustRead(bytes);
    engine = test::Start(module);
  }
  RampUnit* Put(int slot, float level, bool add = false, bool result = true) {
    auto unit = std::make_unique<RampUnit>(level, add, result);
    RampUnit* raw = unit.get();
    engine->units[static_cast<std::size_t>(slot)] = std::move(unit);
    return raw;
  }
  std::vector<std::uint8_t> bytes;
  SongModule module;
  std::unique_ptr<SongEngine> engine;
};

std::vector<std::uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Records what each unit sent and the mix of each row, and passes both on to
// the stem writer.
class Recorder : public RowObserver {
 public:
  Recorder(StemWriter& stems, int units) : stems_(stems), sent(static_cast<std::size_t>(units)) {}
  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override {
    sent[static_cast<std::size_t>(unit)].back().assign(buffer, buffer + frames);
    stems_.UnitRendered(unit, buffer, frames);
  }
  bool RowDone(const SongEngine& engine, int frames, std::string* error) override {
    mix.emplace_back(engine.buffers.begin(), engine.buffers.begin() + frames);
    for (auto& rows : sent) {
      if (rows.back().empty()) rows.back().assign(static_cast<std::size_t>(frames), StereoFrame{0.0f, 0.0f});
      rows.emplace_back();
    }
    return stems_.RowDone(engine, frames, error);
  }
  void Start() {
    for (auto& rows : sent) rows.emplace_back();
  }
  StemWriter& stems_;
  std::vector<std::vector<std::vector<StereoFrame>>> sent;  // [unit][row][frame]
  std::vector<std::vector<StereoFrame>> mix;                // [row][frame]
};

TEST(RenderOptionsTest, StemsSumToTheMixAndLeaveItUntouched) {
  // 1 → 0 (200) and 1 → 3; 2 only into 3; 3 (an effect over both) → 0 (128);
  // 4 → 0 but its Render returns false, so it sends nothing.
  const std::vector<std::uint8_t> types = {0, kDelay, kDelay, kClipper, kDelay};
  const std::vector<std::uint8_t> order = {1, 2, 3, 4, 0};
  const std::vector<RoutePlan> routes = {{1, 0, 200}, {1, 3, 255}, {2, 3, 90}, {3, 0, 128}, {4, 0, 77}};
  auto setup = [&](Song& s) {
    s.Put(1, 0.125f);
    s.Put(2, 0.5f);
    s.Put(3, 0.0625f, true);
    s.Put(4, 0.75f, false, false);
  };

  Song plain(types, order, routes, 4);
  setup(plain);
  test::MemorySink plain_sink;
  std::string error;
  ASSERT_TRUE(RenderRows(*plain.engine, plain_sink, nullptr, RenderOptions{.progress = false}, nullptr, &error));

  Song watched(types, order, routes, 4);
  setup(watched);
  const std::string top = test::TempDir();
  const std::string dir = top + "/stems";
  StemWriter stems;
  ASSERT_TRUE(stems.Open(dir, *watched.engine, SampleFormat::kPcm16, &error)) << error;
  ASSERT_TRUE(stems.WriteHeaders(-1, &error)) << error;
  Recorder recorder(stems, 5);
  recorder.Start();
  watched.engine->observer = &recorder;
  test::MemorySink sink;
  RenderOptions options;
  options.progress = false;
  ASSERT_TRUE(RenderRows(*watched.engine, sink, nullptr, options, nullptr, &error)) << error;
  ASSERT_TRUE(stems.Finish(&error)) << error;
  std::vector<OutputFile*> files;
  std::vector<std::string> paths;
  stems.Commit(&files, &paths);
  std::string failed;
  ASSERT_TRUE(ReplaceAll(files, paths, &failed, &error)) << failed << ": " << error;

  EXPECT_EQ(sink.bytes, plain_sink.bytes);
  ASSERT_EQ(recorder.mix.size(), 4u);
  // The mix is the stems routed into unit 0, scaled by their amounts, added in
  // render order and route order.
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t f = 0; f < kRowFrames; ++f) {
      double left = 0.0f;
      double right = 0.0f;
      for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        for (const RoutePlan& r : routes) {
          if (r.source != order[k] || r.destination != 0) continue;
          const double gain = static_cast<float>(r.amount / 255.0);
          const StereoFrame s = recorder.sent[r.source][row][f];
          left = static_cast<float>(s.left * gain + left);
          right = static_cast<float>(s.right * gain + right);
        }
      }
      ASSERT_EQ(recorder.mix[row][f].left, static_cast<float>(left)) << row << " " << f;
      ASSERT_EQ(recorder.mix[row][f].right, static_cast<float>(right)) << row << " " << f;
    }
  }

  // Files: the mix is the output itself; unit 4 sent nothing and has no file.
  EXPECT_EQ(Slurp(dir + "/mix.wav"), sink.bytes);
  EXPECT_FALSE(Exists(dir + "/04-Delay.wav"));
  const std::vector<std::string> expected = {dir + "/01-Delay.wav", dir + "/02-Delay.wav", dir + "/03-Clipper.wav",
                                             dir + "/mix.wav"};
  EXPECT_EQ(stems.written(), expected);
  for (int unit = 1; unit <= 3; ++unit) {
    SCOPED_TRACE(unit);
    const std::vector<std::uint8_t> wav = Slurp(expected[static_cast<std::size_t>(unit - 1)]);
    const std::vector<std::uint8_t> header = WavHeader(SampleFormat::kPcm16, 4 * kRowFrames);
    ASSERT_EQ(wav.size(), header.size() + 4u * kRowFrames * 4);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav.begin()));
    std::vector<std::uint8_t> row_bytes(kRowFrames * 4);
    for (std::size_t row = 0; row < 4; ++row) {
      EncodeRow(SampleFormat::kPcm16, 254, recorder.sent[static_cast<std::size_t>(unit)][row].data(), kRowFrames,
                row_bytes.data(), nullptr, 0);
      EXPECT_TRUE(std::equal(row_bytes.begin(), row_bytes.end(), wav.begin() + 44 + row * kRowFrames * 4)) << row;
    }
  }
  test::RunCommand("rm -rf '" + top + "'");
}

TEST(RenderOptionsTest, StemNamesPadTheIndex) {
  EXPECT_EQ(StemWriter::StemName(7, 34, "UnisonSynth"), "07-UnisonSynth.wav");
  EXPECT_EQ(StemWriter::StemName(0, 1, "Reverb"), "00-Reverb.wav");
  EXPECT_EQ(StemWriter::StemName(7, 255, "Glitch"), "007-Glitch.wav");
}

TEST(RenderOptionsTest, ClippedSamplesAreCountedFromTheRoundedValue) {
  struct Case {
    std::uint8_t volume;
    float value;
    bool clipped;
  };
  // At volume 1 a value becomes value × 127: 32,767.5 rounds up to 32,768,
  // −32,768.5 rounds to −32,768 (ties to even).
  const Case cases[] = {
      {1, 258.0f, false},  {1, 258.02f, true}, {1, -258.01f, false},        {1, -258.02f, true},    {254, 1.0f, false},
      {254, 1.016f, true}, {0, 1e30f, false},  {254, std::nanf(""), false}, {254, -INFINITY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RenderReport report;
    const StereoFrame frame{c.value, 0.0f};
    std::uint8_t out[4];
    EncodeRow(SampleFormat::kPcm16, c.volume, &frame, 1, out, &report, 9);
    EXPECT_EQ(report.clipped_samples, c.clipped ? 1u : 0u);
    EXPECT_EQ(report.first_clipped_row, c.clipped ? 9 : -1);
  }

  // In a song: the unit's level grows with every row and passes full scale
  // (1.016 × 32,258 ≈ 32,767.5) on some frames of the later rows.
  Song s({0, kDelay}, {1, 0}, {{1, 0, 255}}, 4);
  s.Put(1, 0.4f);
  test::MemorySink sink;
  RenderReport report;
  std::string error;
  ASSERT_TRUE(RenderRows(*s.engine, sink, nullptr, RenderOptions{.progress = false}, &report, &error));
  // Reference: the samples whose 254 × value × 127 rounds outside the 16-bit
  // range; the left channel is +v, the right −v.
  std::uint64_t expected = 0;
  std::int64_t first = -1;
  for (int row = 0; row < 4; ++row) {
    for (int f = 0; f < kRowFrames; ++f) {
      const float v = static_cast<float>(0.4f * (1 + f % 7) * (row + 1) / 8.0);
      const int clipped = (std::nearbyint(254.0 * v * 127.0) > 32767) + (std::nearbyint(254.0 * -v * 127.0) < -32768);
      expected += static_cast<std::uint64_t>(clipped);
      if (clipped > 0 && first < 0) first = row;
    }
  }
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(report.clipped_samples, expected);
  EXPECT_EQ(report.first_clipped_row, first);
  EXPECT_EQ(report.rows, 4);
}

// A Delay-like unit whose level halves with every render: its tail fades.
class FadingUnit : public Unit {
 public:
  void Tick() override { ++ticks; }
  bool Render(StereoFrame* buffer, int frames) override {
    for (int f = 0; f < frames; ++f) buffer[f] = {level, level};
    level *= 0.5f;
    ++renders;
    return true;
  }
  float level = 0.5f;
  int ticks = 0;
  int renders = 0;
};

TEST(RenderOptionsTest, FloatSamplesWriteEveryNaNAsTheOneQuietNaN) {
  // Negative NaN (what x86 makes of inf − inf), positive NaN (aarch64's), a
  // payload, a signalling pattern: all become 0x7FC00000; other values keep
  // their bits.
  const std::uint32_t patterns[] = {0xFFC00000u, 0x7FC00000u, 0x7FC12345u, 0xFF800001u};
  for (const std::uint32_t p : patterns) {
    SCOPED_TRACE(p);
    const StereoFrame frame{std::bit_cast<float>(p), -INFINITY};
    std::uint8_t out[8];
    EncodeRow(SampleFormat::kFloat32, 254, &frame, 1, out, nullptr, 0);
    const std::uint8_t expected[8] = {0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x80, 0xFF};
    EXPECT_EQ(std::memcmp(out, expected, 8), 0);
  }
}
TEST(RenderOptionsTest, TailRunsUntilASecondOfQuietOrItsLength) {
  // Row r holds 0.5 / 2^r; it is below −90 dBFS (254 × 127 × level < 1.036)
  // from the row where 0.5 / 2^r × 32,258 < 1.036, that is r = 14; a second
  // of quiet is 9 rows of 5,292 frames (8 are 42,336 frames).
  int first_quiet = 0;
  while (254.0 * 127.0 * (0.5 / std::pow(2.0, first_quiet)) >= QuietLevel()) ++first_quiet;
  ASSERT_EQ(first_quiet, 14);
  struct Case {
    int song_rows;
    double seconds;
    bool full;
    std::int64_t rows;
  };
  const Case cases[] = {
      {4, 0.0, false, 4},                 // no tail: the song's length
      {4, 10.0, false, first_quiet + 9},  // stops after a second of quiet
      {4, 0.5, false, 4 + 5},             // 22,050 frames: 5 rows
      {4, 0.5, true, 4 + 5},
      {30, 10.0, false, 30},    // the song already ends in a quiet second
      {4, 10.0, true, 4 + 84},  // 441,000 frames: 84 rows (83.3)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.song_rows << " rows, tail " << c.seconds << (c.full ? " full" : ""));
    Song s({0, kDelay}, {1, 0}, {{1, 0, 255}}, c.song_rows);
    auto unit = std::make_unique<FadingUnit>();
    FadingUnit* fading = unit.get();
    s.engine->units[1] = std::move(unit);
    RenderOptions options;
    options.progress = false;
    options.tail_frames = static_cast<std::int64_t>(std::ceil(c.seconds * kSampleRate));
    options.full_tail = c.full;
    if (c.full) options.known_frames = (c.song_rows + FullTailRows(s.module, options.tail_frames)) * kRowFrames;
    test::MemorySink sink;
    RenderReport report;
    std::string error;
    ASSERT_TRUE(RenderRows(*s.engine, sink, nullptr, options, &report, &error)) << error;
    EXPECT_EQ(report.rows, c.rows);
    EXPECT_EQ(fading->ticks, c.song_rows);  // the tail applies no rows
    EXPECT_EQ(fading->renders, c.rows);
    EXPECT_EQ(s.engine->row_position, c.rows);
    EXPECT_EQ(sink.bytes.size(), 44u + static_cast<std::size_t>(c.rows) * kRowFrames * 4);
    EXPECT_EQ(test::ReadU32(sink.bytes, 40), static_cast<std::uint32_t>(c.rows * kRowFrames * 4));
  }
}

TEST(RenderOptionsTest, FloatSamplesAreTheUnclampedValuesOver32768) {
  Song s({0, kDelay}, {1, 0}, {{1, 0, 255}}, 2);
  auto unit = std::make_unique<FadingUnit>();
  unit->level = 3.0f;  // far past full scale, kept as it is
  s.engine->units[1] = std::move(unit);
  test::MemorySink sink;
  RenderReport report;
  std::string error;
  RenderOptions options;
  options.progress = false;
  options.format = SampleFormat::kFloat32;
  ASSERT_TRUE(RenderRows(*s.engine, sink, nullptr, options, &report, &error));
  const std::vector<std::uint8_t>& w = sink.bytes;
  ASSERT_EQ(w.size(), 58u + 2 * kRowFrames * 8);
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(test::ReadU32(w, 4), w.size() - 8);
  EXPECT_EQ(test::ReadU32(w, 16), 18u);         // format chunk with its extension size
  EXPECT_EQ(w[20] | (w[21] << 8), 3);           // IEEE float
  EXPECT_EQ(w[34] | (w[35] << 8), 32);          // bits per sample
  EXPECT_EQ(test::ReadU32(w, 28), 44100u * 8);  // bytes per second
  EXPECT_EQ(std::string(w.begin() + 38, w.begin() + 42), "fact");
  EXPECT_EQ(test::ReadU32(w, 46), 2u * kRowFrames);  // frames
  EXPECT_EQ(std::string(w.begin() + 50, w.begin() + 54), "data");
  EXPECT_EQ(test::ReadU32(w, 54), 2u * kRowFrames * 8);
  auto sample = [&](std::size_t i) { return std::bit_cast<float>(test::ReadU32(w, 58 + 4 * i)); };
  EXPECT_EQ(sample(0), static_cast<float>(254.0 * 3.0 * 127.0 / 32768.0));
  EXPECT_GT(sample(0), 2.9f);
  EXPECT_EQ(sample(2 * kRowFrames), static_cast<float>(254.0 * 1.5 * 127.0 / 32768.0));  // row 1
  EXPECT_EQ(report.clipped_samples, 0u);                                                 // nothing is clamped in float
}

TEST(RenderOptionsTest, SizesWrittenUpFrontAreNeverPatched) {
  class AppendOnlySink : public test::MemorySink {
   public:
    bool WriteAt(std::uint64_t, const void*, std::size_t, std::string* error) override {
      *error = "seek";
      return false;
    }
  };
  for (const SampleFormat format : {SampleFormat::kPcm16, SampleFormat::kFloat32}) {
    Song s({0}, {0}, {}, 3);
    AppendOnlySink sink;
    RenderOptions options;
    options.progress = false;
    options.format = format;
    options.known_frames = 3 * kRowFrames;
    std::string error;
    ASSERT_TRUE(RenderRows(*s.engine, sink, nullptr, options, nullptr, &error)) << error;
    const std::vector<std::uint8_t> header = WavHeader(format, 3 * kRowFrames);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), sink.bytes.begin()));
    EXPECT_EQ(sink.bytes.size(), header.size() + 3u * kRowFrames * LayoutOf(format).bytes_per_frame);
    // A header that announced another length is an error, not a wrong file.
    Song t({0}, {0}, {}, 3);
    AppendOnlySink other;
    options.known_frames = 2 * kRowFrames;
    EXPECT_FALSE(RenderRows(*t.engine, other, nullptr, options, nullptr, &error));
  }
  // The 16-bit header with its sizes is the template with both sizes filled.
  const auto t = WavHeaderTemplate();
  const std::vector<std::uint8_t> h = WavHeader(SampleFormat::kPcm16, 1000);
  EXPECT_TRUE(std::equal(t.begin(), t.begin() + 4, h.begin()));
  EXPECT_TRUE(std::equal(t.begin() + 8, t.begin() + 40, h.begin() + 8));
  EXPECT_EQ(test::ReadU32(h, 40), 4000u);
  EXPECT_EQ(test::ReadU32(h, 4), 4036u);
}

}  // namespace
}  // namespace qel
