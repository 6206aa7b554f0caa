// The Sampler: its bank, its voice pairs, note off at the end of the row, the
// step against NoteByte 0x41 and the interpolation at the end of a sample.
#include "instruments/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "song/builtin_module.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t kC4 = 0x41;  // plays a sample at its own rate
constexpr std::uint8_t kC5 = 0x51;
constexpr std::uint8_t kC3 = 0x31;

std::vector<std::int16_t> Tone(int samples, double hz) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    pcm[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lrint(12000.0 * std::sin(2 * M_PI * hz * i / 22050.0)));
  }
  return pcm;
}

// A 22,050 Hz GSM sample of `samples` (a multiple of 320) samples.
SamplePlan GsmSample(std::uint8_t slot, int samples, double hz) {
  return {slot, 2 * samples, GsmSourceFormat(22050), EncodeGsmWav49(Tone(samples, hz))};
}

// The bytes after the block header: the bank, then the cells of row-major
// rows of 5 × voices cells.
std::vector<std::uint8_t> BankAndCells(const std::vector<SamplePlan>& samples, const std::vector<Row>& rows,
                                       int voices) {
  UnitPlan plan = test::Block(18, rows, static_cast<std::uint8_t>(voices));
  plan.samples = samples;
  return test::UnitCells(plan);
}

struct Rig {
  Rig(const std::vector<SamplePlan>& samples, const std::vector<Row>& rows, int voices)
      : bytes(BankAndCells(samples, rows, voices)), unit(static_cast<int>(rows.size()), bytes.data(), voices) {}

  // Ticks the next row and renders `frames` frames; the left side (the right
  // must equal it).
  std::vector<float> Play(int frames, bool* result = nullptr) {
    unit.Tick();
    std::vector<StereoFrame> buffer(static_cast<std::size_t>(frames) + 1, StereoFrame{3.0f, 3.0f});
    const bool r = unit.Render(buffer.data(), frames);
    if (result != nullptr) *result = r;
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(buffer[i].left, buffer[i].right) << i;
      out.push_back(buffer[i].left);
    }
    EXPECT_EQ(buffer[frames].left, 3.0f) << "wrote past the frames";
    return out;
  }

  // Sample k of slot `slot` as a voice reads it at full scale.
  float At(int slot, std::size_t k) const {
    const std::vector<std::int16_t>& s = unit.slots()[slot].samples;
    return k < s.size() ? static_cast<float>(s[k] / 32767.0) : 0.0f;
  }

  std::vector<std::uint8_t> bytes;
  Sampler unit;
};

Row Note(std::uint8_t note, std::uint8_t slot = 0, std::uint8_t volume = 128) { return {note, slot, volume, 0, 0}; }
Row Empty() { return Row(5, 0); }

bool Silent(const std::vector<float>& out) {
  for (float v : out) {
    if (v != 0.0f) return false;
  }
  return true;
}

TEST(SamplerTest, BankDecodesIntoItsSlots) {
  // Records in the order slot 1, slot 0; slot 1's decoded size is far beyond
  // its two blocks, slot 0's leaves room for one block of two.
  SamplePlan big = GsmSample(1, 640, 300);
  big.decoded_size = std::numeric_limits<std::int32_t>::max();
  SamplePlan small = GsmSample(0, 640, 500);
  small.decoded_size = 400;
  SamplePlan other = GsmSample(2, 640, 500);
  other.source_format[0] = 2;  // not GSM 6.10
  Rig rig({big, small, other}, {}, 1);
  const SampleSlots& slots = rig.unit.slots();
  EXPECT_EQ(rig.unit.sample_count(), 3);
  EXPECT_EQ(slots[1].decoded_bytes, 1280u);
  EXPECT_EQ(slots[1].samples.size(), 640u);  // room only for what two blocks make
  EXPECT_EQ(slots[0].decoded_bytes, 640u);
  EXPECT_EQ(slots[0].samples.size(), 320u);
  EXPECT_EQ(slots[2].decoded_bytes, 0u);
  EXPECT_TRUE(slots[2].samples.empty());
  EXPECT_EQ(slots[2].compressed.size(), 130u);  // the bytes are kept all the same
  EXPECT_EQ(slots[1].compressed_length, 130);
  EXPECT_EQ(slots[3].compressed_length, 0);
  // The block that fits decodes as it does with room for both.
  Rig whole({GsmSample(0, 640, 500)}, {}, 1);
  ASSERT_EQ(whole.unit.slots()[0].samples.size(), 640u);
  for (std::size_t i = 0; i < 320; ++i) ASSERT_EQ(slots[0].samples[i], whole.unit.slots()[0].samples[i]) << i;

  const std::vector<std::string> warnings = rig.unit.LoadWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("sample slot 2 decodes to no samples, so its notes are silent: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("tag 2"), std::string::npos) << warnings[0];
}

TEST(SamplerTest, GainCells) {
  struct Case {
    std::uint8_t volume;
    float gain;
  };
  // 255 is an ordinary value here, 0 reads as 128.
  for (const Case& c : {Case{0, 1.0f}, Case{128, 1.0f}, Case{255, 1.9921875f}, Case{64, 0.5f}}) {
    SCOPED_TRACE(static_cast<int>(c.volume));
    Rig rig({GsmSample(0, 640, 440)}, {Note(kC5, 0, c.volume)}, 1);
    const std::vector<float> out = rig.Play(300);
    for (std::size_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(out[k], static_cast<float>(static_cast<double>(rig.At(0, k)) * c.gain)) << k;
    }
    EXPECT_FALSE(Silent(out));
  }
}

TEST(SamplerTest, SilentSlotsStillCountAsRendered) {
  // Slot 255 and slot 10 are past the slots; slot 5 was never filled.
  for (std::uint8_t slot : {std::uint8_t{255}, std::uint8_t{10}, std::uint8_t{5}}) {
    SCOPED_TRACE(static_cast<int>(slot));
    Rig rig({GsmSample(0, 640, 440)}, {Note(kC4, slot), Empty()}, 1);
    bool result = false;
    EXPECT_TRUE(Silent(rig.Play(100, &result)));
    EXPECT_TRUE(result);
    EXPECT_TRUE(Silent(rig.Play(100, &result)));
    EXPECT_FALSE(result);
  }
}

TEST(SamplerTest, SampleThatDecodedToNothingPlaysSilentFrames) {
  // A filled slot whose bytes decode to nothing still plays: every read is 0
  // and the voice stops once its position passes n = 0. At step 0 (a source
  // rate of 0) it never does, so it is rendered in every row until the end of
  // the row of a note off.
  struct Case {
    std::uint32_t rate;
    bool rendered[5];
  };
  const Case cases[] = {
      {22050, {true, false, false, false, false}},  // one frame of silence
      {0, {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SamplePlan pcm = GsmSample(0, 640, 440);
    pcm.source_format = GsmSourceFormat(c.rate);
    pcm.source_format[0] = 1;  // PCM: the codec produces nothing
    Rig rig({pcm}, {Note(kC4, 0), Empty(), Empty(), Note(kNoteOff), Empty()}, 1);
    ASSERT_EQ(rig.unit.slots()[0].decoded_bytes, 0u);
    for (int row = 0; row < 5; ++row) {
      bool result = !c.rendered[row];
      EXPECT_TRUE(Silent(rig.Play(100, &result))) << row;
      EXPECT_EQ(result, c.rendered[row]) << row;
    }
  }
}

TEST(SamplerTest, StepFollowsTheNoteAgainstC4) {
  // A 22,050 Hz sample advances 0.5 samples a frame at 0x41, 1.0 at 0x51 and
  // 0.25 at 0x31. The expected frame reads the stated interpolation, anchored
  // at the nearest sample with ties to even.
  struct Case {
    std::uint8_t note;
    double step;
  };
  for (const Case& c : {Case{kC4, 0.5}, Case{kC5, 1.0}, Case{kC3, 0.25}}) {
    SCOPED_TRACE(static_cast<int>(c.note));
    Rig rig({GsmSample(0, 640, 440)}, {Note(c.note)}, 1);
    const std::vector<float> out = rig.Play(400);
    for (std::size_t x = 0; x < out.size(); ++x) {
      const double position = x * c.step;
      const double i = std::nearbyint(position);
      const float a = rig.At(0, static_cast<std::size_t>(i));
      const float b = rig.At(0, static_cast<std::size_t>(i) + 1);
      const float f = static_cast<float>(position - i);
      ASSERT_EQ(out[x], static_cast<float>(a + (static_cast<double>(b) - a) * f)) << x;
    }
    // Whole positions read the sample itself.
    const std::size_t per_sample = static_cast<std::size_t>(1.0 / c.step);
    for (std::size_t k = 0; k * per_sample < out.size(); ++k) ASSERT_EQ(out[k * per_sample], rig.At(0, k)) << k;
  }
}

TEST(SamplerTest, LastFramesOfASample) {
  // n = 640 samples at 0.25 a frame: position 639.25 reads the last sample
  // twice; 639.5 and 639.75 round to 640, which reads 0 against the last
  // sample; 640 plays 0, and 640.25 passes the end within the row.
  Rig rig({GsmSample(0, 640, 440)}, {Note(kC3), Empty()}, 1);
  const float last = rig.At(0, 639);
  ASSERT_NE(last, 0.0f);
  bool result = false;
  const std::vector<float> out = rig.Play(2600, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out[2556], last);       // 639.0
  EXPECT_EQ(out[2557], last);       // 639.25: i = 639, j held at 639
  EXPECT_EQ(out[2558], -last / 2);  // 639.5 → i = 640: a = 0, f = −0.5
  EXPECT_EQ(out[2559], -last / 4);  // 639.75
  EXPECT_EQ(out[2560], 0.0f);       // 640
  for (std::size_t x = 2561; x < out.size(); ++x) ASSERT_EQ(out[x], 0.0f) << x;
  EXPECT_TRUE(Silent(rig.Play(100, &result)));
  EXPECT_FALSE(result);
}

TEST(SamplerTest, NoteOffActsAtTheEndOfItsRow) {
  // Two columns; the note off in column 0 leaves column 1 playing.
  const auto both = [](Row a, Row b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Rig rig({GsmSample(0, 960, 440), GsmSample(1, 960, 700)},
          {both(Note(kC5, 0), Note(kC5, 1)), both(Note(kNoteOff), Empty()), both(Empty(), Empty())}, 2);
  const auto expected = [&rig](std::size_t first0, bool with0, std::size_t first1, std::size_t x) {
    const float a = with0 ? rig.At(0, first0 + x) : 0.0f;
    return static_cast<float>(static_cast<double>(a) + rig.At(1, first1 + x));
  };
  bool result = false;
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const std::vector<float> out = rig.Play(100, &result);
    EXPECT_TRUE(result);
    // Rows 0 and 1 carry column 0's sound; row 2 no longer does.
    for (std::size_t x = 0; x < out.size(); ++x) {
      ASSERT_EQ(out[x], expected(100 * row, row < 2, 100 * row, x)) << x;
    }
  }
}

TEST(SamplerTest, NoteOffWithoutASoundingVoiceChangesNothing) {
  Rig rig({GsmSample(0, 640, 440)}, {Note(kNoteOff), Note(kC5), Note(kNoteOff)}, 1);
  bool result = true;
  EXPECT_TRUE(Silent(rig.Play(50, &result)));
  EXPECT_FALSE(result);
  const std::vector<float> out = rig.Play(50, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out[10], rig.At(0, 10));
}

TEST(SamplerTest, VoiceAWhileSilentOtherwiseBRestarted) {
  // Step 1.0 and unity gain: each voice adds its sample as it stands, A
  // first. Slot 0 lasts 640 frames, slot 1 960.
  Rig rig({GsmSample(0, 640, 440), GsmSample(1, 960, 700)},
          {Note(kC5, 0), Note(kC5, 1), Note(kC5, 1), Empty(), Note(kC5, 0)}, 1);
  struct Expect {
    int frames;
    int a_slot, a_from;  // -1: silent
    int b_slot, b_from;
  };
  const Expect rows[] = {
      {100, 0, 0, -1, 0},     // A takes the first note
      {100, 0, 100, 1, 0},    // A sounds: B takes the note
      {100, 0, 200, 1, 0},    // A still sounds: B restarts
      {400, 0, 300, 1, 100},  // A reaches its end (position 640 at frame 340)
      {100, 0, 0, 1, 500},    // A is silent again: it takes the note, B plays on
  };
  for (const Expect& e : rows) {
    SCOPED_TRACE(testing::Message() << "A " << e.a_slot << "@" << e.a_from << ", B " << e.b_slot << "@" << e.b_from);
    const std::vector<float> out = rig.Play(e.frames);
    for (std::size_t x = 0; x < out.size(); ++x) {
      const float a = e.a_slot < 0 ? 0.0f : rig.At(e.a_slot, e.a_from + x);
      const float b = e.b_slot < 0 ? 0.0f : rig.At(e.b_slot, e.b_from + x);
      ASSERT_EQ(out[x], static_cast<float>(static_cast<double>(a) + b)) << x;
    }
  }
}

TEST(SamplerTest, NoNoteColumnsNeverRenders) {
  Rig rig({GsmSample(0, 640, 440)}, {Row(), Row()}, 0);
  bool result = true;
  EXPECT_TRUE(Silent(rig.Play(100, &result)));
  EXPECT_FALSE(result);
}

// A module whose Sampler (unit 1) holds a slot the codec cannot decode.
std::vector<std::uint8_t> ModuleWithUndecodableSlot() {
  ModulePlan plan = test::SilentPlan(4);
  UnitPlan sampler;
  sampler.type = 18;
  sampler.voices = 1;
  sampler.rows = {Note(kC4, 1), Empty(), Empty(), Empty()};
  sampler.samples.push_back(GsmSample(0, 640, 440));
  SamplePlan pcm = GsmSample(1, 640, 440);
  pcm.source_format[0] = 1;
  sampler.samples.push_back(pcm);
  plan.units.push_back(sampler);
  plan.render_order = {1, 0};
  plan.routes = {{1, 0, 255}};
  return WriteModule(plan);
}

TEST(SamplerTest, EngineAndProgramWarnOnceAboutAnEmptySlot) {
  const std::vector<std::uint8_t> bytes = ModuleWithUndecodableSlot();
  const SongModule module = test::MustRead(bytes);
  const std::unique_ptr<SongEngine> engine = test::Start(module);
  ASSERT_EQ(engine->warnings.size(), 1u);
  EXPECT_EQ(engine->warnings[0].rfind("unit 1 (Sampler): sample slot 1 decodes to no samples", 0), 0u);

  const std::string dir = test::TempDir();
  std::ofstream(dir + "/song.qek", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' song.qek >/dev/null 2>err.txt"), 0);
  std::ifstream in(dir + "/err.txt");
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err, "qelwav: song.qek: warning: " + engine->warnings[0] + "\n");

  // The player says it once too (SDL's disk driver adds lines of its own).
  ASSERT_EQ(test::RunCommand("cd '" + dir +
                             "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=played.raw '" QELWAV_PATH
                             "' --play song.qek </dev/null >/dev/null 2>err.txt"),
            0);
  const std::string played = test::Slurp(dir + "/err.txt");
  const std::string line = "qelwav: song.qek: warning: " + engine->warnings[0] + "\n";
  EXPECT_NE(played.find(line), std::string::npos) << played;
  EXPECT_EQ(played.find("warning"), played.rfind("warning")) << played;
  test::RunCommand("rm -rf '" + dir + "'");
}

TEST(SamplerTest, BuiltinDrumsAndSamplerPlay) {
  ModuleError error;
  const std::optional<SongModule> module = ReadModule(BuiltinModule(), &error);
  ASSERT_TRUE(module.has_value()) << error.message;
  const std::unique_ptr<SongEngine> engine = test::Start(*module);
  EXPECT_TRUE(engine->warnings.empty());
  const auto* sampler = dynamic_cast<const Sampler*>(engine->units[10].get());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->slots()[0].decoded_bytes, 10240u);
  EXPECT_EQ(sampler->slots()[1].decoded_bytes, 8320u);
  ASSERT_NE(engine->units[11], nullptr);  // the DrumSynth

  // Tick every unit through 300 rows and render these two: both sound.
  std::vector<StereoFrame> buffer(kUnitBufferFrames);
  double peak[2] = {0, 0};
  for (int row = 0; row < 300; ++row) {
    for (auto& unit : engine->units) {
      if (unit) unit->Tick();
    }
    for (int k = 0; k < 2; ++k) {
      engine->units[10 + k]->Render(buffer.data(), engine->row_length);
      for (int x = 0; x < engine->row_length; ++x) peak[k] = std::max(peak[k], std::fabs(double(buffer[x].left)));
    }
  }
  EXPECT_GT(peak[0], 0.05);
  EXPECT_GT(peak[1], 0.05);
}

}  // namespace
}  // namespace qel
