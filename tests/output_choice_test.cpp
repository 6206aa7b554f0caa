// Which output the options ask for, and the combinations refused.
#include "app/output_choice.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// Each row goes through ChooseOutput and is compared on the five expected fields. The rows pin
// that the container follows the extension in either case (a.WAV, a.Mp3), that "-" and an unknown
// extension fall back to WAV, and that a requested format wins over the extension: a.wav with
// "FLAC" expects kFlac.
TEST(OutputChoiceTest, ContainerSamplesRateAndDither) {
  struct Case {
    const char* path;
    OutputRequest request;
    Container container;
    // The Vorbis, Opus and MP3 rows expect kFloat although they request no bits: these encoders
    // are fed float samples.
    SampleBits bits;
    // 44100 unless a rate is requested; Opus is the exception and defaults to 48000.
    int rate_hz;
    // Expected where integer samples are made from altered audio: a gain of -3 dB, a normalization
    // or a new rate. Float samples, no_dither and a bare change to 24 bits leave it off.
    bool dither;
    // True for a WAV at 16 bits or float with nothing else altered. A 24-bit depth, a tag or a
    // gain of -3 dB each turn it off, and no_dither does not bring it back; a gain of 0.0 dB
    // counts as no gain.
    bool own_wav;
  };
  // Applies one change to a default request and returns the result, so a row spells out just what
  // differs from the defaults.
  auto with = [](auto change) {
    OutputRequest r;
    change(r);
    return r;
  };
  const Case kCases[] = {
      {"output.wav", {}, Container::kWav, SampleBits::k16, 44100, false, true},
      {"-", {}, Container::kWav, SampleBits::k16, 44100, false, true},
      {"odd.name", {}, Container::kWav, SampleBits::k16, 44100, false, true},
      {"a.WAV", with([](OutputRequest& r) { r.float_samples = true; }), Container::kWav, SampleBits::kFloat, 44100,
       false, true},
      {"a.wav", with([](OutputRequest& r) { r.bits = "32f"; }), Container::kWav, SampleBits::kFloat, 44100, false,
       true},
      // Nothing new asked for: still the plain WAV, no dither.
      {"a.wav", with([](OutputRequest& r) { r.no_dither = true; }), Container::kWav, SampleBits::k16, 44100, false,
       true},
      {"a.wav", with([](OutputRequest& r) { r.gain_db = 0.0; }), Container::kWav, SampleBits::k16, 44100, false, true},
      {"a.wav", with([](OutputRequest& r) { r.bits = "24"; }), Container::kWav, SampleBits::k24, 44100, false, false},
      {"a.wav", with([](OutputRequest& r) { r.tags.title = "t"; }), Container::kWav, SampleBits::k16, 44100, false,
       false},
      {"a.wav", with([](OutputRequest& r) { r.gain_db = -3.0; }), Container::kWav, SampleBits::k16, 44100, true, false},
      {"a.wav", with([](OutputRequest& r) { r.gain_db = -3.0, r.no_dither = true; }), Container::kWav, SampleBits::k16,
       44100, false, false},
      {"a.wav", with([](OutputRequest& r) { r.gain_db = -3.0, r.bits = "32f"; }), Container::kWav, SampleBits::kFloat,
       44100, false, false},
      {"a.flac", {}, Container::kFlac, SampleBits::k16, 44100, false, false},
      {"a.flac", with([](OutputRequest& r) { r.rate_hz = 48000, r.bits = "24"; }), Container::kFlac, SampleBits::k24,
       48000, true, false},
      {"a.flac", with([](OutputRequest& r) { r.normalize_lufs = -14.0; }), Container::kFlac, SampleBits::k16, 44100,
       true, false},
      {"a.ogg", {}, Container::kVorbis, SampleBits::kFloat, 44100, false, false},
      {"a.oga", with([](OutputRequest& r) { r.gain_db = 3.0; }), Container::kVorbis, SampleBits::kFloat, 44100, false,
       false},
      {"a.opus", {}, Container::kOpus, SampleBits::kFloat, 48000, false, false},
      {"a.opus", with([](OutputRequest& r) { r.rate_hz = 24000; }), Container::kOpus, SampleBits::kFloat, 24000, false,
       false},
      {"a.Mp3", {}, Container::kMp3, SampleBits::kFloat, 44100, false, false},
      {"a.mp3", with([](OutputRequest& r) { r.rate_hz = 22050; }), Container::kMp3, SampleBits::kFloat, 22050, false,
       false},
      {"a.wav", with([](OutputRequest& r) { r.format = "FLAC"; }), Container::kFlac, SampleBits::k16, 44100, false,
       false},
      {"-", with([](OutputRequest& r) { r.format = "vorbis"; }), Container::kVorbis, SampleBits::kFloat, 44100, false,
       false},
  };
  for (const Case& c : kCases) {
    // Several rows share a path, so the expected values in a failure message are needed to tell
    // which row it was.
    SCOPED_TRACE(c.path);
    OutputChoice choice;
    std::string error;
    // A refused row ends the test here, since the fields of the choice mean nothing after a
    // refusal.
    ASSERT_TRUE(ChooseOutput(c.request, c.path, &choice, &error)) << error;
    EXPECT_EQ(choice.encode.format.container, c.container);
    EXPECT_EQ(choice.encode.format.bits, c.bits);
    EXPECT_EQ(choice.encode.format.rate_hz, c.rate_hz);
    EXPECT_EQ(choice.encode.dither, c.dither);
    EXPECT_EQ(choice.own_wav, c.own_wav);
  }
}

TEST(OutputChoiceTest, GainQualityAndTargetsReachTheEncoder) {
  OutputRequest r;
  r.gain_db = -6.0;
  r.quality = 7.0;
  OutputChoice choice;
  std::string error;
  ASSERT_TRUE(ChooseOutput(r, "a.mp3", &choice, &error)) << error;
  // Decibels become an amplitude factor: 10^(-6/20) = 0.501187.
  EXPECT_NEAR(choice.encode.gain, 0.501187, 1e-6);
  // The request's quality of 7 reaches the encoder as a fraction, 7 / 10 = 0.7.
  EXPECT_DOUBLE_EQ(choice.encode.format.quality, 0.7);
  OutputRequest n;
  n.normalize_lufs = -16.0;
  // A true peak is accepted because normalize_lufs is set too; alone it is refused, as the next
  // test shows.
  n.true_peak_dbtp = -1.5;
  // The choice from the first call is reused on purpose or not, so the gain of 1.0 expected below
  // also shows that the earlier 0.501187 does not survive a second call.
  ASSERT_TRUE(ChooseOutput(n, "a.flac", &choice, &error)) << error;
  EXPECT_TRUE(choice.normalize);
  EXPECT_DOUBLE_EQ(choice.target_lufs, -16.0);
  EXPECT_DOUBLE_EQ(choice.ceiling_dbtp, -1.5);
  EXPECT_DOUBLE_EQ(choice.encode.gain, 1.0);  // chosen after the measuring pass
}

// Each row makes one request that the container or another option rules out. Some of the values
// are fine elsewhere: bits "24" is accepted for a.wav in the first test and refused here for
// a.mp3.
TEST(OutputChoiceTest, ContradictionsAreRefused) {
  struct Case {
    const char* path;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // with a capture would not convert.
    void (*change)(OutputRequest&);
    const char* message;
  };
  const Case kCases[] = {
      {"a.mp3", [](OutputRequest& r) { r.bits = "24"; }, "--bits and --float apply to WAV and FLAC"},
      {"a.ogg", [](OutputRequest& r) { r.float_samples = true; }, "--bits and --float apply to WAV and FLAC"},
      {"a.flac", [](OutputRequest& r) { r.bits = "32f"; }, "--bits 32f: expected 16, 24 (FLAC has no float)"},
      {"a.wav", [](OutputRequest& r) { r.bits = "24", r.float_samples = true; }, "--bits and --float both"},
      {"a.wav", [](OutputRequest& r) { r.quality = 5.0; }, "--quality applies to FLAC, Ogg Vorbis, Opus and MP3"},
      {"a.opus", [](OutputRequest& r) { r.rate_hz = 44100; }, "--rate 44100: Opus carries 8,000"},
      {"a.mp3", [](OutputRequest& r) { r.rate_hz = 96000; }, "--rate 96000: MP3 carries 8,000"},
      {"a.wav", [](OutputRequest& r) { r.format = "aiff"; }, "--format aiff: expected wav, flac, ogg, opus or mp3"},
      {"a.wav", [](OutputRequest& r) { r.true_peak_dbtp = -1.0; }, "--true-peak is the ceiling of --normalize"},
      {"a.wav", [](OutputRequest& r) { r.gain_db = 2.0, r.normalize_lufs = -14.0; }, "--gain and --normalize both"},
  };
  for (const Case& c : kCases) {
    OutputRequest r;
    c.change(r);
    OutputChoice choice;
    std::string error;
    EXPECT_FALSE(ChooseOutput(r, c.path, &choice, &error)) << c.message;
    // rfind with position 0 can match at the start alone, so the message must be a prefix of the
    // error. "--rate 44100: Opus carries 8,000" passes whatever text follows it.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qel
