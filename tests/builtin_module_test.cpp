// The facts of the built-in song that do not depend on its cells.
#include "song/builtin_module.h"

#include <gtest/gtest.h>

#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// Parses the built-in song afresh before each test and compares the result with literal facts
// about it: header numbers, unit types, render order, routes, sample sizes and total length. SetUp
// hands the module's bytes to ReadModule and copies the result into the shared member, which the
// test bodies then only read. A failed parse is a fatal failure in SetUp, so the test body does
// not run on an empty module and the parser's message is what gets reported.
class BuiltinModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleError error;
    std::optional<SongModule> m = ReadModule(BuiltinModule(), &error);
    ASSERT_TRUE(m.has_value()) << error.message;
    module = *m;
  }
  SongModule module;
};

TEST_F(BuiltinModuleTest, Header) {
  const auto bytes = BuiltinModule();
  // The explicit length 4 keeps the trailing zero byte, which a plain C string constructor would
  // drop.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("QEK\0", 4));
  EXPECT_EQ(module.tempo, 195);
  EXPECT_EQ(module.lines_per_beat, 4);
  EXPECT_EQ(module.song_length, 2464);
  EXPECT_EQ(module.unit_count, 34);
  EXPECT_EQ(module.routes.size(), 33u);
  // At 44,100 frames per second a row lasts 44,100 × 60 / (195 × 4) = 3,392.3 frames, and the
  // fraction is dropped.
  EXPECT_EQ(RowLengthFor(module.tempo, module.lines_per_beat), 3392);
  // The parser has to stop exactly at the last byte, so leftover data fails here.
  EXPECT_EQ(module.end, bytes.size());
  EXPECT_TRUE(module.warnings.empty());
}

TEST_F(BuiltinModuleTest, MasterTrackIsOneRowThatKeepsTheVolume) {
  EXPECT_EQ(module.unit_types[0], 0);
  ASSERT_EQ(module.master.rows, 1);
  EXPECT_EQ(module.master.volume[0], 255);
  EXPECT_EQ(module.master.lines_per_beat[0], 4);
  EXPECT_EQ(module.master.tempo[0], 195);
}

TEST_F(BuiltinModuleTest, UnitTypesRenderOrderAndRoutes) {
  const std::vector<std::uint8_t> types = {0,  20, 15, 20, 15, 6,  16, 20, 5,  8, 18, 1,  4, 6, 20, 2, 20,
                                           15, 2,  19, 4,  4,  20, 2,  8,  20, 8, 2,  20, 5, 8, 4,  9, 16};
  // Every route's source stands before its destination in this sequence, for example 28, 30, 29,
  // 32, 31, 5, 6, 19, 0, so a unit's inputs are ready when its turn comes. A new route has to keep
  // that property.
  const std::vector<std::uint8_t> order = {28, 16, 30, 14, 25, 3,  7,  18, 1, 29, 11, 15, 26, 21, 12, 10, 9,
                                           27, 4,  32, 22, 17, 23, 24, 31, 8, 33, 2,  13, 20, 5,  6,  19, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(module.unit_types.begin(), module.unit_types.end()), types);
  EXPECT_EQ(std::vector<std::uint8_t>(module.render_order.begin(), module.render_order.end()), order);
  // Each entry is source, destination, amount.
  const std::uint8_t routes[33][3] = {
      {19, 0, 255},  {21, 2, 255},  {3, 4, 255},   {8, 5, 84},    {13, 5, 145},  {20, 5, 146},  {2, 5, 154},
      {23, 5, 103},  {24, 5, 77},   {31, 5, 161},  {33, 5, 70},   {5, 6, 103},   {9, 8, 255},   {7, 9, 170},
      {15, 9, 255},  {11, 12, 255}, {12, 13, 128}, {10, 13, 112}, {14, 15, 255}, {18, 17, 255}, {16, 18, 255},
      {6, 19, 255},  {4, 20, 255},  {1, 21, 255},  {22, 23, 255}, {17, 24, 255}, {25, 26, 255}, {26, 27, 255},
      {30, 29, 255}, {28, 30, 255}, {32, 31, 255}, {29, 32, 255}, {27, 33, 255}};
  for (std::size_t r = 0; r < 33; ++r) {
    EXPECT_EQ(module.routes[r].source, routes[r][0]) << r;
    EXPECT_EQ(module.routes[r].destination, routes[r][1]) << r;
    EXPECT_EQ(module.routes[r].amount, routes[r][2]) << r;
  }
  int into_mix = 0;
  for (const Route& r : module.routes) into_mix += r.destination == 0;
  // Unit 19 alone feeds unit 0; all other units reach it through that one.
  EXPECT_EQ(into_mix, 1);
}

TEST_F(BuiltinModuleTest, ActiveRowsVoicesAndSamples) {
  EXPECT_EQ(module.units[1].first_active, 384);
  EXPECT_EQ(module.units[1].last_active, 2432);
  EXPECT_EQ(module.units[28].voices, 2);
  EXPECT_EQ(module.units[28].columns, 31);
  const UnitBlock& sampler = module.units[10];
  // Fatal, because with no samples the loop below would pass without checking anything.
  ASSERT_EQ(sampler.samples.size(), 2u);
  const int compressed[2] = {1040, 845};
  const int decoded[2] = {10240, 8320};
  for (const SampleRecord& s : sampler.samples) {
    // The expectations are looked up by slot, so the order of the records does not matter.
    EXPECT_EQ(s.compressed_length, compressed[s.slot]);
    EXPECT_EQ(s.decoded_size, decoded[s.slot]);
    const std::uint8_t format[20] = {0x31, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 65, 0, 0, 0, 2, 0, 0x40, 1};
    EXPECT_TRUE(std::equal(s.source_format.begin(), s.source_format.end(), format));
  }
  // Effects carry the full active range.
  EXPECT_EQ(module.units[5].first_active, 0);
  // This lies far beyond the 2,464 rows of the song, so the range never ends before the song does.
  EXPECT_EQ(module.units[5].last_active, 65535);
}

TEST_F(BuiltinModuleTest, RendersToTheStatedLength) {
  // 2,464 rows × 3,392 frames, so the fraction lost in each row is not made up at the end.
  EXPECT_EQ(TotalFrames(module), 8357888);
  EXPECT_EQ(TotalFrames(module) * 4, 33431552);
}

}  // namespace
}  // namespace qel
