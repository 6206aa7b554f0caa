// The sample codec: which formats it decodes, how much it produces, and its
// PCM against an independent decoder's output for a fixture made here.
#include "platform/sample_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "song/gsm_encoder.h"
#include "song/module_writer.h"

namespace qel {
namespace {

// The checksum of POSIX `cksum`: CRC-32 (polynomial 0x04C11DB7, MSB first)
// over the bytes and then their length, complemented.
std::uint32_t Cksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0;
  auto add = [&crc](std::uint8_t byte) {
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  };
  for (std::size_t i = 0; i < size; ++i) add(data[i]);
  for (std::size_t n = size; n != 0; n >>= 8) add(static_cast<std::uint8_t>(n & 0xFF));
  return ~crc;
}

// The fixture: 1,000 samples of two sines (440 Hz and 1,250 Hz) at 22,050 Hz,
// encoded by libgsm in wave packing; the encoder pads it to 4 blocks (1,280
// samples, 260 bytes).
std::vector<std::uint8_t> FixtureBlocks() {
  std::vector<std::int16_t> pcm(1000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    const double v = 9000.0 * std::sin(2 * M_PI * 440.0 * t) + 4000.0 * std::sin(2 * M_PI * 1250.0 * t);
    pcm[i] = static_cast<std::int16_t>(std::lrint(v));
  }
  return EncodeGsmWav49(pcm);
}

// The fixture in a wave file (format tag 49), for an independent decoder.
void WriteFixtureWav(const std::string& path, const std::vector<std::uint8_t>& blocks) {
  std::vector<std::uint8_t> w;
  auto u32 = [&w](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&w](const char* s) { w.insert(w.end(), s, s + 4); };
  const std::array<std::uint8_t, 20> format = GsmSourceFormat(22050);
  tag("RIFF");
  u32(static_cast<std::uint32_t>(4 + 8 + 20 + 8 + 4 + 8 + blocks.size()));
  tag("WAVE");
  tag("fmt ");
  u32(20);
  w.insert(w.end(), format.begin(), format.end());
  tag("fact");
  u32(4);
  u32(static_cast<std::uint32_t>(blocks.size() / kGsmBlockBytes * kGsmBlockSamples));
  tag("data");
  u32(static_cast<std::uint32_t>(blocks.size()));
  w.insert(w.end(), blocks.begin(), blocks.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
}

TEST(SampleCodecTest, CksumMatchesThePosixCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Cksum(reinterpret_cast<const std::uint8_t*>(text), 9), 930766865u);
}

// The decoded checksum below was made once, from outside this program. With
// QEL_WRITE_GSM_FIXTURE set, this test writes the fixture as a wave file
// (format tag 49) to that path:
//   QEL_WRITE_GSM_FIXTURE=gsm_tone.wav build/tests/qel_tests --gtest_filter='SampleCodecTest.Fixture*'
//   ffmpeg -v error -c:a gsm_ms -i gsm_tone.wav -f s16le - | cksum
// decodes it with ffmpeg's own GSM decoder (not libgsm) to raw 16-bit
// little-endian PCM and prints "776390260 2560" (ffmpeg 5.1).
// `tail -c 260 gsm_tone.wav | cksum` prints the fixture's "1853672932 260".
TEST(SampleCodecTest, FixtureDecodesLikeAnIndependentDecoder) {
  const std::vector<std::uint8_t> blocks = FixtureBlocks();
  ASSERT_EQ(blocks.size(), 4u * 65);
  // The fixture itself, so a different encoder cannot pass unnoticed.
  EXPECT_EQ(Cksum(blocks.data(), blocks.size()), 1853672932u);
  if (const char* path = std::getenv("QEL_WRITE_GSM_FIXTURE")) WriteFixtureWav(path, blocks);

  // A trailing partial block is ignored.
  std::vector<std::uint8_t> compressed = blocks;
  compressed.insert(compressed.end(), blocks.begin(), blocks.begin() + 40);
  const std::array<std::uint8_t, 20> format = GsmSourceFormat(22050);
  EXPECT_EQ(DecodableSamples(format, compressed.size()), 1280u);
  std::vector<std::int16_t> pcm(2000, 0x5A5A);
  const std::size_t bytes = DecodeSample(format, compressed, pcm);
  ASSERT_EQ(bytes, 2560u);
  std::vector<std::uint8_t> le;
  for (std::size_t i = 0; i < 1280; ++i) {
    le.push_back(static_cast<std::uint8_t>(pcm[i] & 0xFF));
    le.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(pcm[i]) >> 8) & 0xFF));
  }
  EXPECT_EQ(Cksum(le.data(), le.size()), 776390260u);
  EXPECT_EQ(pcm[1280], 0x5A5A) << "wrote past what it produced";
  // The tone survives the round trip: loud where the input is loud.
  double energy = 0;
  for (std::size_t i = 200; i < 1000; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
  EXPECT_GT(std::sqrt(energy / 800), 3000.0);
}

TEST(SampleCodecTest, DecodesOnlyWholeBlocksThatFit) {
  const std::vector<std::uint8_t> blocks = FixtureBlocks();
  const std::array<std::uint8_t, 20> format = GsmSourceFormat(22050);
  std::vector<std::int16_t> whole(1280);
  ASSERT_EQ(DecodeSample(format, blocks, whole), 2560u);
  struct Case {
    std::size_t compressed_bytes;
    std::size_t room_samples;
    std::size_t bytes;
  };
  const Case cases[] = {
      {260, 1280, 2560}, {260, 1279, 1920}, {260, 640, 1280}, {260, 319, 0},
      {64, 1280, 0},     {65, 1280, 640},   {0, 1280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.compressed_bytes << " bytes into " << c.room_samples << " samples");
    std::vector<std::int16_t> pcm(c.room_samples + 1, 7);
    const std::size_t bytes =
        DecodeSample(format, std::span(blocks).first(c.compressed_bytes), std::span(pcm).first(c.room_samples));
    EXPECT_EQ(bytes, c.bytes);
    // A prefix of the stream decodes to a prefix of the whole.
    for (std::size_t i = 0; i < bytes / 2; ++i) ASSERT_EQ(pcm[i], whole[i]) << i;
    for (std::size_t i = bytes / 2; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 7) << i;
  }
}

TEST(SampleCodecTest, OtherFormatsProduceNothing) {
  const std::vector<std::uint8_t> blocks = FixtureBlocks();
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  };
  const Case cases[] = {
      {"PCM tag", 0, 1},
      {"two channels", 2, 2},
      {"block align 64", 12, 64},
      {"160 samples per block", 18, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::uint8_t, 20> format = GsmSourceFormat(22050);
    format[c.offset] = static_cast<std::uint8_t>(c.value & 0xFF);
    format[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
    EXPECT_FALSE(IsDecodableFormat(format));
    EXPECT_EQ(DecodableSamples(format, blocks.size()), 0u);
    std::vector<std::int16_t> pcm(1280, 7);
    EXPECT_EQ(DecodeSample(format, blocks, pcm), 0u);
    EXPECT_EQ(pcm[0], 7);
  }
  // The rate is not part of the check; it only names the PCM's rate.
  EXPECT_TRUE(IsDecodableFormat(GsmSourceFormat(8000)));
  EXPECT_EQ(FormatSampleRate(GsmSourceFormat(8000)), 8000u);
}

}  // namespace
}  // namespace qel
