// Reading module layouts, and refusing modules that cannot be rendered.
#include "engine/song_module.h"

#include <gtest/gtest.h>

#include "engine/unit_types.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// `rows` rows of the type's full width; every cell of row r holds r.
UnitPlan Block(std::uint8_t type, int rows, int voices = 0) {
  // The voice count goes into both the row width and the finished block, so the two must get the
  // same value: for a voiced type, each voice adds columns.
  const auto v = static_cast<std::uint8_t>(voices);
  test::Rows cells;
  for (int r = 0; r < rows; ++r) {
    // FilledRows gives all its cells one value, so each row is made by a call of its own and taken
    // out as element 0.
    cells.push_back(test::FilledRows(type, v, 1, static_cast<std::uint8_t>(r))[0]);
  }
  return test::Block(type, std::move(cells), v);
}

// Builds on a silent plan whose unit 0 is the master track, so the first unit passed in becomes
// unit 1 in every test below. The render order needs one entry per unit; zeros are enough here
// because the reader accepts repeated entries.
ModulePlan WithUnits(std::vector<UnitPlan> units) {
  ModulePlan plan = test::SilentPlan(4);
  for (auto& u : units) plan.units.push_back(std::move(u));
  plan.render_order.assign(plan.units.size(), 0);
  return plan;
}

TEST(SongModuleTest, BlockSizesFollowTheColumnCounts) {
  struct Case {
    std::uint8_t type;
    int voices;
    int columns;
  };
  const Case cases[] = {
      {1, 5, 17},  // DrumSynth: the voice byte is present but ignored
      {6, 3, 3},   // Compressor: voiced, but no note columns
      {20, 2, 31}, {20, 0, 29}, {7, 10, 27}, {17, 1, 14}, {18, 2, 10}, {19, 7, 8}, {9, 4, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(ColumnCount(c.type, c.voices), c.columns);
    // The second block is there to show where the reader resumes: a wrong size for the first would
    // shift its offset.
    ModulePlan plan = WithUnits({Block(c.type, 3, c.voices), Block(2, 1)});
    const std::vector<std::uint8_t> bytes = WriteModule(plan);
    const SongModule m = test::MustRead(bytes);
    const UnitBlock& b = m.units[1];
    EXPECT_EQ(b.columns, c.columns);
    // One byte per cell, after 7 fixed bytes, or 8 for a type with a sample bank even when the
    // bank is empty. Type 18 with 2 voices has 10 columns, so 3 rows take 8 + 30 = 38 bytes.
    EXPECT_EQ(b.size,
              static_cast<std::size_t>(UnitType(c.type).traits.sample_bank ? 8 + 3 * c.columns : 7 + 3 * c.columns));
    EXPECT_EQ(m.units[2].offset, b.offset + b.size);
    EXPECT_EQ(m.end, bytes.size());
  }
}

TEST(SongModuleTest, TypesWithoutABlockTakeNoBytes) {
  for (std::uint8_t type : {10, 12, 13, 14, 21, 200}) {
    ModulePlan plan = WithUnits({Block(2, 1), UnitPlan{type, 0, 0, 0, {}, {}}, Block(4, 2)});
    const SongModule m = test::MustRead(WriteModule(plan));
    // The unit keeps its index though it has no bytes, so the next block starts at the same offset
    // and must still read its own 2 rows.
    EXPECT_EQ(m.units[2].size, 0u);
    EXPECT_EQ(m.units[3].offset, m.units[2].offset);
    EXPECT_EQ(m.units[3].row_count, 2);
  }
}

// The song length of 10 rows does not depend on the master track having any.
TEST(SongModuleTest, MasterTrackOfNoRowsIsTwoBytes) {
  const SongModule m = test::MustRead(WriteModule(test::SilentPlan(10)));
  EXPECT_EQ(m.master.rows, 0);
  EXPECT_EQ(m.units[0].size, 2u);
  EXPECT_EQ(m.end, m.bytes.size());
}

TEST(SongModuleTest, SamplerBankInAnyOrder) {
  auto sampler = [](std::vector<std::uint8_t> slots) {
    UnitPlan u = Block(18, 2, 1);
    for (std::uint8_t s : slots) {
      // The data length differs by slot, 65 bytes for slot 0 and 130 for slot 1, so a mix-up of
      // the records shows in the sizes.
      u.samples.push_back({s, 640, GsmSourceFormat(22050), std::vector<std::uint8_t>(65u * (s + 1), s)});
    }
    return test::MustRead(WriteModule(WithUnits({u, Block(2, 1)})));
  };
  const SongModule a = sampler({0, 1});
  const SongModule b = sampler({1, 0});
  EXPECT_EQ(a.units[1].size, b.units[1].size);
  // Each record takes 29 bytes besides its data; the last 10 are the cells, 2 rows of 5 columns
  // for one voice.
  EXPECT_EQ(a.units[1].size, 8u + (29 + 65) + (29 + 130) + 10);
  // Samples stay in the order they were written; the slot number, not the position, tells which is
  // which.
  EXPECT_EQ(b.units[1].samples[0].slot, 1);
  EXPECT_EQ(b.units[1].samples[0].data.size(), 130u);
  EXPECT_EQ(b.units[2].offset, a.units[2].offset);
  const SongModule empty = sampler({});
  EXPECT_EQ(empty.units[1].size, 8u + 10);
}

TEST(SongModuleTest, TrailingBytesAreAWarningNotARefusal) {
  std::vector<std::uint8_t> bytes = WriteModule(test::SilentPlan(1));
  bytes.insert(bytes.end(), {1, 2, 3});
  const SongModule m = test::MustRead(bytes);
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_NE(m.warnings[0].find("3 bytes after the last block"), std::string::npos);
}

// Each broken module is refused with a message naming the problem and the
// byte where it lies.
TEST(SongModuleTest, RefusesBrokenModules) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t offset;
    const char* message;
  };
  const std::vector<std::uint8_t> good = WriteModule(WithUnits({Block(20, 3, 1), Block(2, 1)}));
  auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> b = good;
    b[at] = value;
    return b;
  };
  // Layout of `good`: header 0..10, types 11..13, order 14..16, routes 17.
  const std::size_t unison_block = 18 + 2;
  ModulePlan tempo_change = test::SilentPlan(4);
  // Row 0 changes nothing and the header tempo is valid, so only row 1 can cause the refusal.
  tempo_change.units[0].rows = {{255, 255, 255}, {255, 255, 7}};
  ModulePlan bad_route = WithUnits({Block(2, 1)});
  // Two units put the first route at byte 16 and the second at 19. The message gives the start of
  // the route, while the error offset points at its destination byte, 20.
  bad_route.routes = {{1, 0, 255}, {1, 9, 255}};
  UnitPlan bank = Block(18, 1, 1);
  bank.samples = {{0, 0, GsmSourceFormat(22050), {}}, {0, 0, GsmSourceFormat(22050), {}}};
  UnitPlan big_bank = Block(18, 1, 1);
  big_bank.samples.resize(11);
  // Distinct slots leave the count as the only thing wrong with this bank.
  for (std::uint8_t s = 0; s < 11; ++s) big_bank.samples[s].slot = s;
  // Rows last 2,646,000 / (tempo × lines per beat) frames, so the least product of 30 gives
  // 88,200. The unison block is 7 + 3 × 30 = 97 bytes from byte 20; cut at 30 it lacks 87. The cut
  // Clipper block lost 5 bytes but reports 3, so that number is not always the whole shortfall.
  const Case cases[] = {
      {"empty", {}, 0, "module ends at byte 0 inside the header (needs 11 more bytes)"},
      {"no units", with(10, 0), 10, "unit count at byte 10 is 0"},
      {"tempo 0", with(4, 0), 4, "the header at byte 4 sets tempo 0"},
      {"row too long", with(4, 7), 4, "product at least 30"},
      {"render order", with(15, 3), 15, "render order entry 1 at byte 15 names unit 3, but the module has 3 units"},
      {"voices", with(unison_block + 6, 11), unison_block + 6, "unit 1 (UnisonSynth) at byte 20 has 11 voices"},
      {"truncated block", std::vector<std::uint8_t>(good.begin(), good.end() - 5), good.size() - 5,
       "inside the block of unit 2 (Clipper, needs 3 more bytes)"},
      {"truncated unison", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), 30,
       "module ends at byte 30 inside the block of unit 1 (UnisonSynth, needs 87 more bytes)"},
      {"route", WriteModule(bad_route), 20, "route 1 at byte 19 has destination 9, but the module has 2 units"},
      {"master tempo", WriteModule(tempo_change), 0, "master track row 1"},
      {"slot twice", WriteModule(WithUnits({bank})), 0, "fills slot 0; a bank of 2 samples numbers them 0 to 1"},
      {"eleven samples", WriteModule(WithUnits({big_bank})), 0, "holds 11 samples; at most 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleError error;
    EXPECT_FALSE(ReadModule(c.bytes, &error).has_value());
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    // An offset of 0 in the table means it is not compared; those cases rest on the message alone.
    if (c.offset != 0) {
      EXPECT_EQ(error.offset, c.offset);
    }
  }
}

TEST(SongModuleTest, TotalFramesFollowsTheMasterTrack) {
  ModulePlan plan = test::SilentPlan(5);
  plan.tempo = 120;
  plan.lines_per_beat = 4;                                // 5,512 frames a row
  plan.units[0].rows = {{255, 255, 255}, {255, 2, 255}};  // then 11,025
  // 2,646,000 / (120 × 4) is 5,512.5, cut to whole frames. Row 1 sets 2 lines per beat, and the
  // rows after the track's end keep that length.
  EXPECT_EQ(TotalFrames(test::MustRead(WriteModule(plan))), 5512 + 4 * 11025);
  // A negative song length is readable and counts as no rows.
  plan.song_length = -3;
  EXPECT_EQ(TotalFrames(test::MustRead(WriteModule(plan))), 0);
}

TEST(SongModuleTest, MasterCursorTakesOneRowAtATime) {
  ModulePlan plan = test::SilentPlan(2);
  plan.tempo = 120;
  plan.lines_per_beat = 4;
  // A volume alone, the lines per beat, the tempo.
  plan.units[0].rows = {{10, 255, 255}, {255, 2, 255}, {255, 255, 60}};
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  const SongModule module = test::MustRead(bytes);
  MasterCursor cursor(module);
  // Before the first Next the cursor holds the start volume and the header's timing, with no row
  // taken.
  EXPECT_EQ(cursor.volume(), kStartVolume);
  EXPECT_EQ(cursor.RowLength(), 5512);
  struct Step {
    bool sets_beat;
    int volume;
    int row_length;
  };
  // Next returns true for a row that sets the lines per beat or the tempo, not for a volume alone.
  // The fourth call finds no row, returns false and leaves the values as they were.
  const Step steps[] = {{false, 10, 5512}, {true, 10, 11025}, {true, 10, 22050}, {false, 10, 22050}};
  for (const Step& s : steps) {
    SCOPED_TRACE(cursor.row());
    EXPECT_EQ(cursor.Next(), s.sets_beat);
    EXPECT_EQ(cursor.volume(), s.volume);
    EXPECT_EQ(cursor.RowLength(), s.row_length);
  }
  EXPECT_TRUE(cursor.done());
  EXPECT_EQ(cursor.row(), 3);  // past the last row nothing more is taken

  // The song's length and its final row length see only the rows it reaches.
  EXPECT_EQ(TotalFrames(module), 5512 + 11025);
  // The song has 2 rows but the track has 3, so the tempo of 60 in the last one is never reached.
  EXPECT_EQ(FinalRowLength(module), 11025);
  plan.song_length = 7;
  const std::vector<std::uint8_t> longer_bytes = WriteModule(plan);
  const SongModule longer = test::MustRead(longer_bytes);
  // Rows 2 to 6 all run at tempo 60 and 2 lines per beat: 2,646,000 / 120 = 22,050 frames each.
  EXPECT_EQ(TotalFrames(longer), 5512 + 11025 + 5 * 22050);
  EXPECT_EQ(FinalRowLength(longer), 22050);
}

TEST(SongModuleTest, FormatCountGroupsThousands) {
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(912), "912");
  // Groups are counted from the right, so the leading one may be short.
  EXPECT_EQ(FormatCount(1208), "1,208");
  EXPECT_EQ(FormatCount(33431596), "33,431,596");
}

}  // namespace
}  // namespace qel
