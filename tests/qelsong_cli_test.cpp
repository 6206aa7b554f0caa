// The song compiler program as a user runs it: compile, decompile, the files
// they write and the messages for bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/columns/reverb_columns.h"
#include "song/builtin_module.h"
#include "song/module_writer.h"
#include "tests/json_value.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::ProgramRun;
using test::Slurp;

// Runs the built song compiler as a separate process and judges it by exit status, output text and
// the files it leaves. GoogleTest builds a new fixture for each test, so each one starts in its
// own temporary directory, which is deleted afterwards. Commands name their files relative to that
// directory, and the checks read them back through the same path. Several tests chain commands,
// feeding the module or song source that one run wrote into the next and then comparing bytes, so
// an early failure stops the test by ASSERT instead of producing misleading later ones.
class QelsongTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  // Links that a test made, such as one to /dev/full, are removed as links; rm -rf does not follow
  // them to their targets.
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  // The arguments are shell text, so a path from outside the directory needs its own quotes, as
  // the callers give QEL_SOURCE_DIR.
  ProgramRun Qelsong(const std::string& args) { return test::RunProgram(QELSONG_PATH, dir, args); }

  bool Exists(const std::string& name) const { return test::PathExists(dir + "/" + name); }

  std::string dir;
};

TEST_F(QelsongTest, CompilesTheBuiltinSongAndDecompilesItBack) {
  ProgramRun r = Qelsong("compile '" QEL_SOURCE_DIR "/song/builtin.toml' -o builtin.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string module = Slurp(dir + "/builtin.qek");
  const auto builtin = BuiltinModule();
  // The module built into the programs must equal a fresh compile of song/builtin.toml, so an edit
  // to that song that changes its bytes fails here until the built-in copy matches.
  EXPECT_EQ(module, std::string(builtin.begin(), builtin.end()));

  // The directories the song and its samples go into are made.
  r = Qelsong("decompile builtin.qek -o copy/song.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Exists("copy/song_sampler_10_slot0.wav"));
  EXPECT_TRUE(Exists("copy/song_sampler_10_slot1.wav"));
  r = Qelsong("compile copy/song.toml -o again.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  // Equal bytes after the round trip show that the song source and its sample files together carry
  // everything the module held.
  EXPECT_EQ(Slurp(dir + "/again.qek"), module);
}

TEST_F(QelsongTest, UsageAndBadInput) {
  std::ofstream(dir + "/bad.toml")
      << "[song]\ntempo = 125\nlines_per_beat = 4\n[[unit]]\nname = \"mix\"\ntype = \"Mixer\"\n";
  std::vector<std::uint8_t> truncated = WriteModule(test::SilentPlan(3));
  truncated.resize(7);
  std::ofstream(dir + "/short.qek", std::ios::binary).write(reinterpret_cast<const char*>(truncated.data()), 7);
  struct Case {
    std::string args;
    int status;
    std::string message;  // the start of stderr
  };
  // A missing song source is reported like an error in the source, at 1:1 with status 2, while a
  // missing module is an input failure with status 1. The --bits case expects the complaint about
  // the option even though bad.toml is itself faulty.
  const Case cases[] = {
      {"compile bad.toml -o out.qek", 2, "qelsong: bad.toml:6:8: unknown unit type \"Mixer\"; expected a type byte"},
      {"compile missing.toml -o out.qek", 2, "qelsong: missing.toml:1:1: cannot open: No such file or directory"},
      {"compile bad.toml", 2, "qelsong: compile needs -o MODULE (or -o - for standard output, or --explain alone)\n"},
      {"decompile short.qek -o out.toml", 2, "qelsong: short.qek: module ends at byte 7 inside the header"},
      {"decompile missing.qek -o out.toml", 1, "qelsong: missing.qek: cannot open"},
      {"", 2, "qelsong: a subcommand is required: compile, decompile or columns"},
      {"compile bad.toml --bits 24", 2, "qelsong: unknown option --bits\n"},
      {"columns Mixer", 2, "qelsong: Mixer: no unit type has this name or byte"},
      {"columns 12", 2, "qelsong: 12: no unit type has this name or byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelsong(c.args);
    EXPECT_EQ(r.status, c.status);
    // This is a substring search, so a case can leave off the end of a long message.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Checked once after the loop: no failing case may have created the output it named.
  EXPECT_FALSE(Exists("out.qek"));
  EXPECT_FALSE(Exists("out.toml"));

  const ProgramRun help = Qelsong("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("compile"), std::string::npos);
  EXPECT_NE(help.out.find("decompile"), std::string::npos);
  EXPECT_EQ(Qelsong("compile --help").out.find("--cpp"), std::string::npos);  // the build's option stays out
  const ProgramRun version = Qelsong("--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(version.out.rfind("qelsong ", 0), 0u) << version.out;
}

TEST_F(QelsongTest, CompilesToStandardOutput) {
  const ProgramRun r = Qelsong("compile '" QEL_SOURCE_DIR "/song/builtin.toml' -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto builtin = BuiltinModule();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary modules.
  EXPECT_TRUE(r.out == std::string(builtin.begin(), builtin.end()));
  EXPECT_FALSE(Exists("-"));
}

// --explain lists each value in units with the byte it became, on standard
// error; --units writes them back so that they compile to the same bytes.
TEST_F(QelsongTest, ExplainsUnitValuesAndDecompilesInUnits) {
  std::ofstream(dir + "/song.toml") << R"([song]
tempo = 120
lines_per_beat = 4
[[unit]]
name = "mix"
type = "MasterTrack"
[[unit]]
name = "bass"
type = "UnisonSynth"
[unit.init]
cutoff = "2.7 kHz"
osc1_shape = "square"
[routing]
routes = [{ from = "bass", to = "mix" }]
[pattern.a]
unit = "bass"
grid = '''
note amp_release
A-1  1/8.
'''
[arrangement]
play = [{ at = 0, pattern = "a" }]
)";
  ProgramRun r = Qelsong("compile song.toml --explain");
  ASSERT_EQ(r.status, 0) << r.err;
  // Values go to a nearby byte: 89 gives (89 / 255)² × 22,050 = 2,686 Hz, closer to 2.7 kHz than
  // the 2,747 Hz of 90. At 120 BPM a beat is 500 ms, so a dotted eighth is 0.75 beats or 375 ms,
  // and byte 37 stands for 370 ms, 0.74 beats.
  EXPECT_EQ(r.err,
            "song.toml:11:10: bass.cutoff \"2.7 kHz\" → 89 (2.686 kHz)\n"
            "song.toml:12:14: bass.osc1_shape \"square\" → 3 (square)\n"
            "song.toml:19:6: bass.amp_release \"1/8.\" → 37 (370 ms = 0.74 beats)\n");
  // With --explain alone no module is written, and the listing stays off standard output.
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Qelsong("compile song.toml -o song.qek").status, 0);
  r = Qelsong("decompile song.qek -o units.toml --units");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = Slurp(dir + "/units.toml");
  EXPECT_NE(text.find("cutoff = \"2.69 kHz\""), std::string::npos) << text;
  EXPECT_NE(text.find("osc1_shape = \"square\""), std::string::npos) << text;
  EXPECT_NE(text.find("amp_release = \"370 ms\""), std::string::npos) << text;
  ASSERT_EQ(Qelsong("compile units.toml -o again.qek").status, 0);
  EXPECT_EQ(Slurp(dir + "/again.qek"), Slurp(dir + "/song.qek"));
}

// docs/units.md is the program's own output: a column table that changes
// without the file being generated again fails here.
TEST_F(QelsongTest, UnitReferenceIsTheCommittedDocument) {
  const ProgramRun r = Qelsong("columns --markdown");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Slurp(QEL_SOURCE_DIR "/docs/units.md"))
      << "docs/units.md is out of date: run `qelsong columns --markdown > docs/units.md`";
}

TEST_F(QelsongTest, ColumnsOfOneTypeAsTextAndJson) {
  // The type name is given in lower case on purpose: the lookup must ignore case. The JSON half
  // below selects its type by byte instead.
  const ProgramRun text = Qelsong("columns unisonsynth");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("UnisonSynth (type 20, instrument)\n", 0), 0u) << text.out;
  // The upper end follows from the printed formula: (254 / 255)² × 22,050 is about 21,877 Hz.
  EXPECT_NE(text.out.find("  12   cutoff               parameter  254      0..254 → 0..21,877 Hz"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("(byte / 255)² × 22,050 Hz\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Reverb"), std::string::npos);

  const ProgramRun json = Qelsong("columns 16 --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const std::optional<test::JsonValue> doc = test::JsonReader(json.out).Read();
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_EQ((*doc)["schema"].number, 1);
  ASSERT_EQ((*doc)["types"].items.size(), 1u);
  const test::JsonValue& reverb = (*doc)["types"][0];
  EXPECT_EQ(reverb["type"].text, "Reverb");
  EXPECT_EQ(reverb["type_byte"].number, 16);
  // Without this an empty column list would pass, since the loop below would check nothing.
  ASSERT_FALSE(reverb["columns"].items.empty());
  for (const test::JsonValue& c : reverb["columns"].items) {
    for (const char* key : {"index", "name", "role", "per_voice", "default", "meaning", "range"}) {
      EXPECT_TRUE(c.Has(key)) << key;
    }
  }
  // The range's ends are the unit's own scaling at the range's bytes.
  const test::JsonValue& feedback = reverb["columns"][2]["range"];
  EXPECT_EQ(feedback["kind"].text, "scaled");
  ASSERT_EQ(feedback["bytes"].items.size(), 2u);
  EXPECT_EQ(feedback["bytes"][0].number, 0);
  EXPECT_EQ(feedback["bytes"][1].number, 254);
  // The comparison is exact, so the JSON must carry enough digits to read back as the same number.
  EXPECT_EQ(feedback["from"].number, static_cast<double>(ReverbFeedback(0)));
  EXPECT_EQ(feedback["to"].number, static_cast<double>(ReverbFeedback(254)));
  EXPECT_EQ(feedback["text"].text, "0..254 → 0.73..0.979");
  EXPECT_EQ(reverb["columns"][4]["range"]["kind"].text, "ignored");
}

// `-o -` puts the song source on standard output; a module with samples,
// which need files beside the source, is refused. No file named "-" appears.
TEST_F(QelsongTest, DecompileToStandardOutput) {
  const std::vector<std::uint8_t> module = WriteModule(test::SilentPlan(3));
  std::ofstream(dir + "/song.qek", std::ios::binary)
      .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  ASSERT_EQ(Qelsong("decompile song.qek -o file.toml").status, 0);
  ProgramRun r = Qelsong("decompile song.qek -o -");
  EXPECT_EQ(r.status, 0) << r.err;
  // A module without samples needs no files beside its source, so both outputs must hold the same
  // text.
  EXPECT_EQ(r.out, Slurp(dir + "/file.toml"));
  ASSERT_EQ(Qelsong("compile '" QEL_SOURCE_DIR "/song/builtin.toml' -o builtin.qek").status, 0);
  r = Qelsong("decompile builtin.qek -o -");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "qelsong: standard output: the module has samples, which are written as files beside the song source; "
            "give -o SONG.toml\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Exists("-"));
  // The name a sample would get if "-" were taken as a file name, as song.toml gives
  // song_sampler_10_slot0.wav.
  EXPECT_FALSE(Exists("-_sampler_10_slot0.wav"));
}

// The song source and its sample WAVs are one set: a song source that cannot
// be written (here a full device) leaves no sample written, and an existing
// one as it was.
TEST_F(QelsongTest, DecompileOntoAFullDiskWritesNothing) {
  ASSERT_EQ(Qelsong("compile '" QEL_SOURCE_DIR "/song/builtin.toml' -o builtin.qek").status, 0);
  // /dev/full opens normally but fails writes with "No space left on device". One sample file
  // exists beforehand and the other does not, so both promises can be checked: nothing new appears
  // and nothing old changes.
  test::RunCommand("cd '" + dir + "' && ln -s /dev/full song.toml && echo keep >song_sampler_10_slot1.wav");
  const ProgramRun r = Qelsong("decompile builtin.qek -o song.toml");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qelsong: song.toml: write failed: No space left on device\n");
  EXPECT_FALSE(Exists("song_sampler_10_slot0.wav"));
  EXPECT_EQ(Slurp(dir + "/song_sampler_10_slot1.wav"), "keep\n");
  // The leading ! inverts grep's status, so 0 means that no temporary file starting with .qel- is
  // left.
  EXPECT_EQ(test::RunCommand("cd '" + dir + "' && ! ls -a | grep -q '^\\.qel-'"), 0);
}

// Neither command writes over its input, however the output is spelled; an
// output that is a symbolic link stays one.
TEST_F(QelsongTest, OutputsNeverReplaceTheInputAndFollowLinks) {
  ProgramRun r = Qelsong("compile '" QEL_SOURCE_DIR "/examples/night_drive.toml' -o song.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string module = Slurp(dir + "/song.qek");
  r = Qelsong("decompile song.qek -o song.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string source = Slurp(dir + "/song.toml");
  test::RunCommand("cd '" + dir + "' && ln -s song.qek link.qek && ln -s song.toml link.toml");
  struct Case {
    std::string args;
    std::string named;
  };
  // The cases cover the same name, a ./ spelling, a link as output, a link as input, and --cpp,
  // which is an output too.
  const Case cases[] = {
      {"compile song.toml -o song.toml", "song.toml"},    {"compile song.toml --cpp ./song.toml", "./song.toml"},
      {"compile song.toml -o link.toml", "link.toml"},    {"decompile song.qek -o song.qek", "song.qek"},
      {"decompile link.qek -o ./song.qek", "./song.qek"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = Qelsong(c.args);
    EXPECT_EQ(r.status, 2);
    // The message names the output as typed, not the file it resolves to.
    EXPECT_EQ(r.err, "qelsong: " + c.named + ": is the input file; refusing to write over it\n");
    EXPECT_EQ(Slurp(dir + "/song.qek"), module);
    EXPECT_EQ(Slurp(dir + "/song.toml"), source);
  }
  // The link dangles at this point: real/ exists but real/again.qek does not, so the compile has
  // to create the target through the link.
  test::RunCommand("cd '" + dir + "' && mkdir real && ln -s real/again.qek again.qek");
  r = Qelsong("compile song.toml -o again.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::RunCommand("test -L '" + dir + "/again.qek'"), 0);
  EXPECT_EQ(Slurp(dir + "/real/again.qek"), module);
}

}  // namespace
}  // namespace qel
