// The published output path: every container written and decoded again, the
// rate converter, the dither, the loudness meter and the normalising gain.
#include "app/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/random_source.h"
#include "platform/sound_tags.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr int kRowFrames = 1000;

// A second of two tones under a slow swell, different in each channel: enough
// structure that a misaligned or damaged decode loses the correlation.
std::vector<StereoFrame> Fixture(int frames = kSampleRate) {
  std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double swell = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
    const double a = std::sin(2.0 * std::numbers::pi * 440.0 * t);
    const double b = std::sin(2.0 * std::numbers::pi * 1250.0 * t);
    // Engine units: volume 128 × value × 127 / 32,768 is about value / 2.
    out[static_cast<std::size_t>(i)] = {static_cast<float>(swell * (0.9 * a + 0.3 * b)),
                                        static_cast<float>(swell * (0.4 * a - 0.8 * b))};
  }
  return out;
}

// What the float WAV would hold for a fixture frame value at volume 128.
double Full(float value) { return 128.0 * static_cast<double>(value) * 127.0 / 32768.0; }

struct Written {
  std::string path;
  EncodeReport report;
};

Written Encode(const std::string& dir, const std::string& name, const EncodeOptions& options,
               const std::vector<StereoFrame>& frames) {
  Written w{dir + "/" + name, {}};
  OutputFile file;
  std::string error;
  EXPECT_TRUE(file.Open(w.path, &error)) << error;
  FileBytes bytes(file);
  Encoder encoder;
  EXPECT_TRUE(encoder.Open(&bytes, options, kRowFrames, nullptr, &error)) << error;
  for (std::size_t at = 0, row = 0; at < frames.size(); at += kRowFrames, ++row) {
    const int n = static_cast<int>(std::min<std::size_t>(kRowFrames, frames.size() - at));
    EXPECT_TRUE(encoder.AddRow(128, frames.data() + at, n, static_cast<std::int64_t>(row), &error)) << error;
  }
  EXPECT_TRUE(encoder.Finish(&error)) << error;
  EXPECT_TRUE(file.Commit(&error)) << error;
  w.report = encoder.report();
  return w;
}

DecodedSound Decode(const std::string& path) {
  DecodedSound sound;
  std::string error;
  EXPECT_TRUE(ReadSoundFile(path, &sound, &error)) << error;
  return sound;
}

// The best normalised correlation of the decoded left channel against the
// source's, over lags 0..max_lag frames of encoder delay.
double BestCorrelation(const std::vector<double>& source, const DecodedSound& sound, int max_lag) {
  double best = -1.0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double sa = 0.0, sb = 0.0, sab = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const std::size_t j = (i + static_cast<std::size_t>(lag)) * static_cast<std::size_t>(sound.channels);
      if (j >= sound.samples.size()) break;
      const double b = sound.samples[j];
      sa += source[i] * source[i];
      sb += b * b;
      sab += source[i] * b;
    }
    if (sa > 0.0 && sb > 0.0) best = std::max(best, sab / std::sqrt(sa * sb));
  }
  return best;
}

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }
  std::string dir;
};

TEST_F(EncoderTest, LosslessContainersDecodeToTheRoundedSamples) {
  struct Case {
    const char* name;
    Container container;
    SampleBits bits;
    double scale;  // 0: float samples kept exactly
  };
  const Case kCases[] = {
      {"a.wav", Container::kWav, SampleBits::k16, 32768.0},     {"b.wav", Container::kWav, SampleBits::k24, 8388608.0},
      {"c.wav", Container::kWav, SampleBits::kFloat, 0.0},      {"d.flac", Container::kFlac, SampleBits::k16, 32768.0},
      {"e.flac", Container::kFlac, SampleBits::k24, 8388608.0},
  };
  const std::vector<StereoFrame> frames = Fixture();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EncodeOptions options;
    options.format = {c.container, c.bits, kSampleRate, -1.0};
    const Written w = Encode(dir, c.name, options, frames);
    const DecodedSound sound = Decode(w.path);
    ASSERT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.rate_hz, kSampleRate);
    ASSERT_EQ(sound.frames, static_cast<std::int64_t>(frames.size()));
    EXPECT_EQ(w.report.clipped_samples, 0u);
    int wrong = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const float v = ch == 0 ? frames[i].left : frames[i].right;
        const double x = Full(v);
        const double expected = c.scale == 0.0 ? static_cast<float>(x) : std::nearbyint(x * c.scale) / c.scale;
        wrong += sound.samples[2 * i + static_cast<std::size_t>(ch)] != static_cast<float>(expected);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(EncoderTest, LossyContainersKeepLengthChannelsAndShape) {
  struct Case {
    const char* name;
    Container container;
    int rate_hz;
  };
  // Opus carries 48 kHz; the others stay at the engine's rate.
  const Case kCases[] = {{"a.ogg", Container::kVorbis, kSampleRate},
                         {"b.opus", Container::kOpus, 48000},
                         {"c.mp3", Container::kMp3, kSampleRate}};
  const std::vector<StereoFrame> frames = Fixture();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EncodeOptions options;
    options.format = {c.container, SampleBits::kFloat, c.rate_hz, 0.6};
    const Written w = Encode(dir, c.name, options, frames);
    const DecodedSound sound = Decode(w.path);
    ASSERT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.rate_hz, c.rate_hz);
    const double seconds = static_cast<double>(sound.frames) / c.rate_hz;
    // Encoders pad to whole blocks; a few tens of milliseconds at most.
    EXPECT_NEAR(seconds, 1.0, 0.06);
    // The reference at the file's rate: the source again, sampled there.
    std::vector<double> source;
    const int n = c.rate_hz;
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / c.rate_hz;
      const double swell = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
      source.push_back(Full(static_cast<float>(swell * (0.9 * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                                        0.3 * std::sin(2.0 * std::numbers::pi * 1250.0 * t)))));
    }
    EXPECT_GT(BestCorrelation(source, sound, 4096), 0.98);
  }
}

// Tags go in once the file is complete: every field in UTF-8, one long
// enough to need several Ogg pages and to overflow a 16-bit size, and the
// loudness tags; the sound decodes as before.
TEST_F(EncoderTest, TagsGoIntoEveryContainerWhole) {
  const std::vector<StereoFrame> frames = Fixture(4410);
  SoundTags tags{"\xC3\x84rger", "Somebody", "Nachtfahrt \xE6\x97\xA5", "2026-05-01", "3/12", "Synthwave", ""};
  tags.comment = std::string(70000, 'x') + "\xC3\xA9";
  const Loudness loudness{-20.0, -3.0};
  struct Case {
    const char* name;
    Container container;
    SampleBits bits;
    int rate_hz;
  };
  const Case kCases[] = {{"a.wav", Container::kWav, SampleBits::k16, kSampleRate},
                         {"b.flac", Container::kFlac, SampleBits::k16, kSampleRate},
                         {"c.ogg", Container::kVorbis, SampleBits::kFloat, kSampleRate},
                         {"d.opus", Container::kOpus, SampleBits::kFloat, 48000},
                         {"e.mp3", Container::kMp3, SampleBits::kFloat, kSampleRate}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EncodeOptions options;
    options.format = {c.container, c.bits, c.rate_hz, -1.0};
    const std::string path = Encode(dir, c.name, options, frames).path;
    const DecodedSound untagged = Decode(path);
    std::string error;
    ASSERT_TRUE(TagSoundFile(path, c.container, tags, &loudness, &error)) << error;
    FoundTags found;
    ASSERT_TRUE(ReadSoundTags(path, &found, &error)) << error;
    for (const TagField& field : kTagFields) EXPECT_EQ(found.text.*field.text, tags.*field.text) << field.key;
    if (c.container == Container::kOpus) {
      EXPECT_EQ(found.r128_track_gain, "-768");  // (−23 − −20) × 256
      EXPECT_EQ(found.replaygain_track_gain, "");
    } else {
      EXPECT_EQ(found.replaygain_track_gain, "+2.00 dB");
      EXPECT_EQ(found.replaygain_track_peak, "0.707946");
    }
    const DecodedSound tagged = Decode(path);
    EXPECT_EQ(tagged.frames, untagged.frames);
    EXPECT_EQ(tagged.samples, untagged.samples);
    const std::string bytes = test::Slurp(path);
    if (c.container == Container::kMp3) {
      // ID3v2.4 with UTF-8 frames (encoding byte 3), and no ID3v1 at the end.
      EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\x04", 4));
      EXPECT_NE(bytes.find(std::string("TIT2\0\0\0\x07\0\0\x03\xC3\x84rger", 17)), std::string::npos);
      EXPECT_NE(bytes.substr(bytes.size() - 128, 3), "TAG");
    }
    if (c.container == Container::kWav) {
      // Not all ASCII: the ID3v2.4 chunk alone, no INFO to be misread.
      EXPECT_NE(bytes.find("ID3 "), std::string::npos);
      EXPECT_EQ(bytes.find("LIST"), std::string::npos);
    }
  }
  EncodeOptions plain;
  const std::string untagged = test::Slurp(Encode(dir, "plain.wav", plain, frames).path);
  EXPECT_EQ(untagged.find("LIST"), std::string::npos);
  EXPECT_EQ(untagged.size(), 44u + 4410u * 4u);
}

TEST_F(EncoderTest, ClampedSamplesAreCountedFromTheirRow) {
  // Full scale reached at frame 2,500 (row 2) after +12 dB.
  std::vector<StereoFrame> frames(5000, StereoFrame{0.1f, 0.1f});
  frames[2500] = {0.6f, -0.6f};
  EncodeOptions options;
  options.gain = std::pow(10.0, 12.0 / 20.0);
  for (SampleBits bits : {SampleBits::k16, SampleBits::k24}) {
    options.format.bits = bits;
    const Written w = Encode(dir, "clip.wav", options, frames);
    EXPECT_EQ(w.report.clipped_samples, 2u);
    EXPECT_EQ(w.report.first_clipped_row, 2);
    const DecodedSound sound = Decode(w.path);
    EXPECT_FLOAT_EQ(sound.samples[5000], bits == SampleBits::k16 ? 32767.0f / 32768.0f : 8388607.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(sound.samples[5001], -1.0f);
  }
}

TEST_F(EncoderTest, DitherIsReproducibleTriangularAndOnlyWhenAsked) {
  const std::vector<StereoFrame> frames = Fixture(20000);
  EncodeOptions options;
  options.gain = 0.5;
  const DecodedSound plain = Decode(Encode(dir, "plain.wav", options, frames).path);
  options.dither = true;
  // The engine's random source sees no draw of the dither's.
  RestartRandomSource();
  const int first_draw = NextRandom();
  RestartRandomSource();
  const std::string first = test::Slurp(Encode(dir, "one.wav", options, frames).path);
  EXPECT_EQ(NextRandom(), first_draw);
  const std::string second = test::Slurp(Encode(dir, "two.wav", options, frames).path);
  EXPECT_EQ(first, second);
  const DecodedSound dithered = Decode(dir + "/one.wav");
  // Every dithered sample within one step of the plain rounding; the
  // difference averages out and takes both signs.
  double sum = 0.0;
  int moved = 0;
  for (std::size_t i = 0; i < plain.samples.size(); ++i) {
    const double d = (dithered.samples[i] - plain.samples[i]) * 32768.0;
    ASSERT_LE(std::fabs(d), 1.0 + 1e-9) << i;
    sum += d;
    moved += d != 0.0;
  }
  EXPECT_LT(std::fabs(sum / static_cast<double>(plain.samples.size())), 0.02);
  EXPECT_GT(moved, static_cast<int>(plain.samples.size()) / 4);
}

// Goertzel power of `frequency` in the left channel.
double ToneLevel(const std::vector<float>& samples, int rate_hz, double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / rate_hz;
  double s1 = 0.0, s2 = 0.0;
  const std::size_t n = samples.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = samples[2 * i] + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / static_cast<double>(n);
}

TEST(ResamplerTest, KeepsLengthAndFrequencyAndRejectsTheStopBand) {
  constexpr int kFrames = 44100;
  std::vector<float> tone(2 * kFrames);
  std::vector<float> high(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    high[2 * i] = high[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 15000.0 * t));
  }
  auto convert = [](const std::vector<float>& in, int rate_hz) {
    Resampler resampler;
    std::string error;
    EXPECT_TRUE(resampler.Open(kSampleRate, rate_hz, 1000, &error)) << error;
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size() / 2; at += 1000) {
      const float* got = nullptr;
      std::size_t frames = 0;
      const std::size_t n = std::min<std::size_t>(1000, in.size() / 2 - at);
      EXPECT_TRUE(resampler.Process(in.data() + 2 * at, n, &got, &frames, &error)) << error;
      out.insert(out.end(), got, got + 2 * frames);
    }
    for (;;) {
      const float* got = nullptr;
      std::size_t frames = 0;
      EXPECT_TRUE(resampler.Process(nullptr, 0, &got, &frames, &error)) << error;
      if (frames == 0) break;
      out.insert(out.end(), got, got + 2 * frames);
    }
    return out;
  };
  for (const int rate : {48000, 96000, 22050}) {
    SCOPED_TRACE(rate);
    const std::vector<float> out = convert(tone, rate);
    EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), ConvertedFrames(kFrames, rate));
    // The tone is at 1 kHz, not a neighbouring bin.
    const double at = ToneLevel(out, rate, 1000.0);
    EXPECT_NEAR(at, 0.25, 0.01);
    EXPECT_LT(ToneLevel(out, rate, 1010.0), at * 0.02);
  }
  // The count a WAV on a pipe announces up front, at lengths that end on a
  // half frame and on less than one.
  for (const int rate : {22050, 32000, 48000, 96000, 8000}) {
    for (const std::size_t frames : {1u, 7u, 1000u, 123457u}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
      const std::vector<float> out = convert(std::vector<float>(2 * frames, 0.25f), rate);
      EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), ConvertedFrames(static_cast<std::int64_t>(frames), rate));
    }
  }
  // 15 kHz lies above 22,050 Hz's Nyquist: the filter removes it. The
  // tone's abrupt start and end splatter into the pass band, so only the
  // steady middle counts.
  const std::vector<float> rejected = convert(high, 22050);
  double energy = 0.0;
  const std::size_t from = rejected.size() / 10;
  const std::size_t to = rejected.size() - from;
  for (std::size_t i = from; i < to; ++i) energy += static_cast<double>(rejected[i]) * rejected[i];
  const double rms = std::sqrt(energy / static_cast<double>(to - from));
  EXPECT_LT(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), -120.0);
}

TEST(LoudnessMeterTest, MeasuresASineAndItsPeak) {
  // A 997 Hz sine at −20 dBFS in both channels reads −20 LUFS; its true
  // peak is its amplitude.
  constexpr int kFrames = 5 * 48000;
  std::vector<float> samples(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    samples[2 * i] = samples[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 997.0 * i / 48000.0));
  }
  LoudnessMeter meter;
  std::string error;
  ASSERT_TRUE(meter.Open(48000, &error)) << error;
  ASSERT_TRUE(meter.Add(samples.data(), kFrames, &error)) << error;
  Loudness loudness;
  ASSERT_TRUE(meter.Result(&loudness, &error)) << error;
  EXPECT_NEAR(loudness.integrated_lufs, -20.0, 0.1);
  EXPECT_NEAR(loudness.true_peak_dbtp, -20.0, 0.1);
}

TEST(NormalizeGainTest, TargetsLoudnessUnderTheCeiling) {
  struct Case {
    Loudness measured;
    double target;
    double ceiling;
    double gain_db;
  };
  const double none = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const Case kCases[] = {
      {{-20.0, -6.0}, -14.0, none, 6.0},   // plain target
      {{-20.0, -6.0}, -14.0, -1.0, 5.0},   // the ceiling holds it back
      {{-10.0, -0.5}, -14.0, -1.0, -4.0},  // quieter: the ceiling does not matter
      {{-inf, -inf}, -14.0, -1.0, 0.0},    // silence stays as it is
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(NormalizeGainDb(c.measured, c.target, c.ceiling), c.gain_db);
}

}  // namespace
}  // namespace qel
