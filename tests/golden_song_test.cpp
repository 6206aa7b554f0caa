// Guards the built-in song's output.wav against accidental change: the
// program renders it in an empty directory and the file's SHA-256 must match
// the recorded one.
//
// The recorded digest changes on purpose whenever the song source or the
// sound of a unit changes. Update it deliberately, from the digest this test
// prints, and say so in the commit message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/song_compiler.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr char kBuiltinSongDigest[] = "5953d3c691a72d15843c4bd642284124d24d1c42c2153b2012822c740cd04c69";

// SHA-256 as FIPS 180-4 defines it, written out here so the test needs no
// crypto library.
std::string Sha256(const std::vector<std::uint8_t>& message) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  std::vector<std::uint8_t> padded = message;
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &padded[block + 4 * static_cast<std::size_t>(i)];
      w[i] = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
             (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
      const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] += v[static_cast<std::size_t>(i)];
  }
  std::string hex;
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint32_t word : h) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 15];
  }
  return hex;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256(Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256(std::vector<std::uint8_t>(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FullSongTest, BuiltinSongOutputMatchesTheRecordedDigest) {
  const std::string dir = test::TempDir();
  ASSERT_EQ(test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' >/dev/null"), 0);
  std::ifstream in(dir + "/output.wav", std::ios::binary);
  const std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test::RunCommand("rm -rf '" + dir + "'");
  EXPECT_EQ(wav.size(), 44u + 8357888u * 4);
  EXPECT_EQ(Sha256(wav), kBuiltinSongDigest) << "output.wav of the built-in song changed; if on purpose, record the "
                                                "new digest and say so in the commit message";
}

// The shipped song sources compile to the modules they always have: a change
// of the notation (a note name's octave, a unit spelling, a default) must
// keep every byte, the sources being rewritten where the notation moved.
TEST(FullSongTest, ShippedSourcesCompileToTheirRecordedModules) {
  struct Case {
    const char* path;
    const char* module_digest;
  };
  const Case cases[] = {
      {QEL_SOURCE_DIR "/song/builtin.toml", "3a6688c1c1f02c1f35edb5466e4f27953cd550796e661940ddd8478450bafb98"},
      {QEL_SOURCE_DIR "/examples/first_song.toml", "b408862c54490a42c9070afbe933a5a639a8646a8c56bbd890b308417c63da9a"},
      {QEL_SOURCE_DIR "/examples/night_drive.toml", "79dcd5f3aa2bf821e21965d73138fb4d2149725a70c584156de697b1bae0dfcc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256(CompileSongFile(c.path)), c.module_digest) << c.path;
}

}  // namespace
}  // namespace qel
