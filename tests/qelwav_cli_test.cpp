// The program as a user runs it: exit statuses, files written or left alone,
// and the messages for bad input.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/stems.h"
#include "engine/unit_types.h"
#include "platform/sound_file.h"
#include "song/module_writer.h"
#include "tests/json_value.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using test::ProgramRun;
using test::Slurp;

class QelwavTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  ProgramRun Qelwav(const std::string& args) { return test::RunProgram(QELWAV_PATH, dir, args); }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir + "/" + name;
  }

  bool Exists(const std::string& name) const { return test::PathExists(dir + "/" + name); }

  // Names in `sub` (relative to the test directory) that start with a dot:
  // the output files' temporaries.
  std::vector<std::string> Temporaries(const std::string& sub = ".") const {
    std::vector<std::string> found;
    DIR* d = opendir((dir + "/" + sub).c_str());
    if (d == nullptr) return found;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name[0] == '.') found.push_back(name);
    }
    closedir(d);
    return found;
  }

  // The temporaries beside the output and in the stems directory st/.
  std::vector<std::string> TemporariesWithStems() const {
    std::vector<std::string> all = Temporaries();
    for (const std::string& t : Temporaries("st")) all.push_back("st/" + t);
    return all;
  }

  std::size_t FileCount(const std::string& sub) const {
    std::size_t count = 0;
    DIR* d = opendir((dir + "/" + sub).c_str());
    if (d == nullptr) return 0;
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
  }

  std::string dir;
};

TEST_F(QelwavTest, RendersAModuleFileToTheNamedOutput) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  const ProgramRun r = Qelwav("song.qek -o out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" Output file is ( out.wav )\n\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Slurp(dir + "/out.wav").size(), 44u + 3 * 5292 * 4);
  EXPECT_FALSE(Exists("output.wav"));
}

TEST_F(QelwavTest, BadInputIsRefusedAndNothingIsWritten) {
  std::vector<std::uint8_t> good = WriteModule(test::SilentPlan(3));
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 7);
  Write("short.qek", truncated);
  Write("output.wav", {'k', 'e', 'e', 'p'});
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"short.qek", 2, "qelwav: short.qek: module ends at byte 7 inside the header (needs 4 more bytes)\n"},
      {"missing.qek", 1, "qelwav: missing.qek: cannot open: No such file or directory\n"},
      // A song source that cannot be read is an input failure too, as in the player.
      {"missing.toml", 1, "qelwav: missing.toml: cannot open: No such file or directory\n"},
      {".", 1, "qelwav: .: cannot read: it is a directory\n"},
      {"--no-such-flag", 2, "--no-such-flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelwav(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(dir + "/output.wav"), "keep");
  }
}

TEST_F(QelwavTest, UnwritableOutputFailsWithStatusOne) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  const ProgramRun r = Qelwav("song.qek -o no/such/dir/out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qelwav: no/such/dir/out.wav: cannot create a file in no/such/dir/"), std::string::npos)
      << r.err;
}

TEST_F(QelwavTest, TrailingBytesWarnButRender) {
  std::vector<std::uint8_t> bytes = WriteModule(test::SilentPlan(1));
  bytes.push_back(0);
  Write("song.qek", bytes);
  const ProgramRun r = Qelwav("song.qek");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning: 1 byte after the last block"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("output.wav"));
}

// A module with something of every kind for the summary and the graph: a
// two-voice synth into a filter, a sampler with two samples, a type without a
// block, a reverb, a clipper that nothing reaches, and a delay whose route
// goes to a unit that has already rendered. One byte trails the last block.
std::vector<std::uint8_t> RichModule() {
  ModulePlan plan = test::SilentPlan(10);
  auto unit = [&](std::uint8_t type, std::uint8_t voices, int rows) {
    UnitPlan u = test::Block(type, test::FilledRows(type, voices, rows, 7), voices);
    u.first_active = 2;
    u.last_active = 8;
    return u;
  };
  plan.units.push_back(unit(20, 2, 3));  // 1 UnisonSynth
  plan.units.push_back(unit(4, 0, 1));   // 2 Filter
  UnitPlan sampler = unit(18, 1, 2);     // 3 Sampler
  for (std::uint8_t slot : {1, 0}) {
    SamplePlan sample;
    sample.slot = slot;
    sample.decoded_size = slot == 0 ? 10240 : 4410;
    sample.source_format = GsmSourceFormat(22050);
    sample.data.assign(65, 0);
    sampler.samples.push_back(sample);
  }
  plan.units.push_back(sampler);
  UnitPlan blockless;  // 4: no unit, no block
  blockless.type = 13;
  plan.units.push_back(blockless);
  plan.units.push_back(unit(16, 0, 1));  // 5 Reverb
  plan.units.push_back(unit(2, 0, 1));   // 6 Clipper
  plan.units.push_back(unit(5, 0, 1));   // 7 Delay
  plan.render_order = {1, 2, 3, 4, 5, 6, 7, 0};
  plan.routes = {{1, 2, 255}, {2, 0, 200}, {3, 0, 100}, {5, 0, 64}, {6, 0, 10}, {7, 1, 9}};
  std::vector<std::uint8_t> bytes = WriteModule(plan);
  bytes.push_back(0);
  return bytes;
}

// Every way the program is called: its exit status, the files it leaves and
// the lines it prints. No case leaves a temporary file or touches output.wav.
TEST_F(QelwavTest, CommandLines) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  Write("rich.qek", RichModule());
  std::vector<std::uint8_t> good = WriteModule(test::SilentPlan(3));
  Write("short.qek", std::vector<std::uint8_t>(good.begin(), good.begin() + 7));
  Write("output.wav", {'k', 'e', 'e', 'p'});
  Write("plain", {'x'});
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> files;    // must exist afterwards
    std::vector<std::string> absent;   // must not
    std::vector<std::string> out_has;  // lines or pieces of standard output
    std::vector<std::string> err_has;  // of standard error; {""}: it must be empty
  };
  const Case cases[] = {
      {"--version", 0, {}, {}, {"qelwav " QEL_PROJECT_VERSION "\n"}, {""}},
      {"--help",
       0,
       {},
       {},
       {"-o,--output", "--info", "--json", "--graph", "--stems DIR", "--tail SECONDS", "--float", "-q,--quiet",
        "--version", "Exit status:\n  0  success\n  1  input/output failure", "  2  bad usage or bad module\n"},
       {""}},
      // Bad usage: 2, nothing rendered.
      {"--json song.qek", 2, {}, {}, {}, {"--json requires --info"}},
      {"--info --graph song.qek", 2, {}, {}, {}, {"excludes"}},
      {"--info -o x.wav song.qek", 2, {}, {"x.wav"}, {}, {"excludes"}},
      {"--graph --stems st song.qek", 2, {}, {"st"}, {}, {"excludes"}},
      {"--tail -1 song.qek", 2, {}, {}, {}, {"--tail"}},
      {"--tail 3601 song.qek", 2, {}, {}, {}, {"--tail"}},
      {"--tail soon song.qek", 2, {}, {}, {}, {"--tail"}},
      {"--tail nan song.qek", 2, {}, {}, {}, {"--tail: not a finite number"}},
      {"--tail -inf song.qek", 2, {}, {}, {}, {"--tail: not a finite number"}},
      // Usage mistakes are named, with the program's prefix.
      {"song.qek --bogus 24", 2, {}, {}, {}, {"qelwav: unknown option --bogus\n"}},
      {"-o '' song.qek", 2, {}, {}, {}, {"qelwav: -o: an empty file name; expected a WAV file to write"}},
      // Two modules are a batch: each renders to NAME.wav.
      {"-q song.qek rich.qek", 0, {"song.wav", "rich.wav"}, {}, {""}, {"rich.qek: warning: 1 byte after"}},
      // Bad modules and unreadable files.
      {"--info short.qek", 2, {}, {}, {}, {"qelwav: short.qek: module ends at byte 7 inside the header"}},
      {"--graph short.qek", 2, {}, {}, {}, {"qelwav: short.qek: module ends at byte 7"}},
      {"--graph missing.qek", 1, {}, {}, {}, {"qelwav: missing.qek: cannot open: No such file or directory\n"}},
      {"/dev/zero", 2, {}, {}, {}, {"qelwav: /dev/zero: cannot read: more than 256 MiB"}},
      {"--stems st -o s.wav short.qek", 2, {}, {"st", "s.wav"}, {}, {"module ends at byte 7"}},
      // Output that cannot be written: 1, nothing left behind.
      {"--stems plain -o s.wav song.qek",
       1,
       {},
       {"s.wav"},
       {},
       {"qelwav: plain: cannot make a directory: a file of that name exists\n"}},
      {"--stems no/such -o s.wav song.qek",
       1,
       {},
       {"s.wav"},
       {},
       {"qelwav: no/such: cannot make a directory: No such file or directory\n"}},
      {"song.qek -o plain/x.wav", 1, {}, {}, {}, {"qelwav: plain/x.wav: cannot create a file in plain/"}},
      // Summaries.
      {"--info",
       0,
       {},
       {},
       {"module      built-in song\n", "rows        2464\n", "duration    8,357,888 frames, 189.521270 s (3:09.521)\n"},
       {""}},
      {"--info rich.qek",
       0,
       {},
       {},
       {"module      rich.qek\n", "tempo       125 BPM, 4 lines per beat, first row 5,292 frames\n",
        "duration    52,920 frames, 1.200000 s (0:01.200)\n", "      1  UnisonSynth            2      3  2..8\n",
        "      4  type 13           (no unit, no block)\n", "  Filter: mode cutoff resonance\n",
        "    1 ->   2  amount 255  gain 1.000000\n",
        // One 65-byte block plays 320 samples, whatever the record declares.
        "  unit 3 slot 1: 22050 Hz, 1 channel, 0.014512 s (320 samples play), 65 bytes compressed\n",
        "  1 byte after the last block (from byte ", "  unit 6 (Clipper) never renders: nothing reaches it\n",
        "  unit 7 (Delay) reaches nothing: what it sends never arrives in the mix\n",
        "  route 5 (7 -> 1) carries nothing: unit 1 (UnisonSynth) does not render after unit 7 (Delay)\n"},
       {""}},
      {"--graph rich.qek",
       0,
       {},
       {},
       {"digraph song {\n", "  u0 [label=\"0 MasterTrack\\nmix\", shape=doubleoctagon, style=bold];\n",
        "  u1 -> u2 [label=\"255 (×1.00)\"];\n", "  u6 [label=\"6 Clipper\", style=dashed",
        "  u7 -> u1 [label=\"9 (×0.04)\", style=dashed", "}\n"},
       {""}},
      // Renders.
      {"-q -o q.wav song.qek", 0, {"q.wav"}, {}, {""}, {""}},
      {"--float -o f.wav song.qek", 0, {"f.wav"}, {}, {" Output file is ( f.wav )\n\n"}, {""}},
      {"--tail 1 -o t.wav song.qek", 0, {"t.wav"}, {}, {"*\n\n"}, {""}},
      {"--stems st -o s.wav song.qek", 0, {"s.wav", "st/mix.wav"}, {}, {" Rendering WAV ["}, {""}},
      {"-o - song.qek", 0, {}, {}, {"RIFF"}, {" Output file is ( - )\n\n", " Rendering WAV ["}},
      {"-q -o in.wav - <song.qek", 0, {"in.wav"}, {}, {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelwav(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& f : c.files) EXPECT_TRUE(Exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(Exists(f)) << f;
    for (const std::string& line : c.out_has) {
      if (line.empty()) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- in:\n" << r.out;
      }
    }
    for (const std::string& line : c.err_has) {
      if (line.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n--- in:\n" << r.err;
      }
    }
    EXPECT_EQ(Slurp(dir + "/output.wav"), "keep");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(Temporaries("st"), std::vector<std::string>{});
    for (const std::string& f : c.files) test::RunCommand("rm -rf '" + dir + "/" + f + "'");
  }
}

TEST_F(QelwavTest, StandardOutputCarriesTheSameWavWithSizesUpFront) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  const ProgramRun file = Qelwav("song.qek -o file.wav");
  ASSERT_EQ(file.status, 0);
  struct Case {
    std::string args;
    std::size_t bytes;
  };
  // A full tail of 1 s is 9 rows of 5,292 frames (8.3 rounded up): with a pipe
  // the header is written first, so the tail runs its whole length.
  const Case cases[] = {
      {"song.qek -o -", 44 + 3 * 5292 * 4},
      {"song.qek -o - --tail 1", 44 + 12 * 5292 * 4},
      {"song.qek -o - --float", 58 + 3 * 5292 * 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelwav(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), c.bytes);
    const std::vector<std::uint8_t> wav(r.out.begin(), r.out.end());
    const std::size_t data_at = c.args.find("--float") == std::string::npos ? 40 : 54;
    EXPECT_EQ(test::ReadU32(wav, 4), c.bytes - 8);
    EXPECT_EQ(test::ReadU32(wav, data_at), c.bytes - data_at - 4);
  }
  // The same bytes as the file, and the console text that the file's run
  // printed on standard output, with the output line naming the pipe.
  const ProgramRun pipe = Qelwav("song.qek -o -");
  EXPECT_EQ(pipe.out, Slurp(dir + "/file.wav"));
  std::string console = file.out;
  console.replace(console.find("( file.wav )"), 12, "( - )");
  EXPECT_EQ(pipe.err, console);
}

// A song source's [song] tags show in the summary; a module has none.
TEST_F(QelwavTest, InfoShowsASongSourcesTags) {
  const std::string song = QEL_SOURCE_DIR "/examples/first_song.toml";
  ProgramRun r = Qelwav("--info '" + song + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\ntitle       First Song\nartist      Your Name\ntempo "), std::string::npos) << r.out;
  r = Qelwav("--info --json '" + song + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::optional<test::JsonValue> parsed = test::JsonReader(r.out).Read();
  ASSERT_TRUE(parsed.has_value()) << r.out;
  EXPECT_EQ((*parsed)["title"].text, "First Song");
  EXPECT_EQ((*parsed)["artist"].text, "Your Name");
  EXPECT_EQ((*parsed)["comment"].kind, test::JsonValue::Kind::kNull);
  Write("rich.qek", RichModule());
  r = Qelwav("--info rich.qek");
  EXPECT_EQ(r.out.find("title"), std::string::npos) << r.out;
}

// Every --info --json document validates against the schema its "schema"
// number names, in Python's json and jsonschema: the built-in song, a module
// with samples and routes, a song source, a file name that is not UTF-8 and
// a batch (an array).
TEST_F(QelwavTest, InfoJsonMatchesItsSchema) {
  if (test::RunCommand("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no jsonschema for /usr/bin/python3";
  }
  Write("rich.qek", RichModule());
  const std::string odd_name = "odd\xff\xfe name.qek";
  Write(odd_name, RichModule());
  const std::string source = QEL_SOURCE_DIR "/examples/first_song.toml";
  const std::string kArgs[] = {"", "rich.qek", "'" + source + "'", "'" + odd_name + "'", "rich.qek '" + odd_name + "'"};
  std::string files;
  for (std::size_t i = 0; i < std::size(kArgs); ++i) {
    SCOPED_TRACE(kArgs[i]);
    const ProgramRun r = Qelwav("--info --json " + kArgs[i]);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = "info" + std::to_string(i) + ".json";
    std::ofstream(dir + "/" + file, std::ios::binary) << r.out;
    files += " " + file;
  }
  const std::string check =
      "import json, sys, jsonschema\n"
      "docs = [json.load(open(f, encoding='utf-8')) for f in sys.argv[2:]]\n"
      "for d in docs:\n"
      "    n = (d[0] if isinstance(d, list) else d)['schema']\n"
      "    schema = json.load(open(sys.argv[1] + '/info-schema-%d.json' % n))\n"
      "    jsonschema.Draft7Validator.check_schema(schema)\n"
      "    jsonschema.validate(d, schema)\n"
      "assert docs[3]['module'] == 'odd\\ufffd\\ufffd name.qek', docs[3]['module']\n"
      "assert [m['module'] for m in docs[4]] == ['rich.qek', docs[3]['module']]\n";
  std::ofstream(dir + "/check.py") << check;
  EXPECT_EQ(test::RunCommand("cd '" + dir + "' && /usr/bin/python3 check.py '" QEL_SOURCE_DIR "/docs'" + files), 0);
}

// --help lists the options in groups, without the parser's lists of what
// each needs or excludes.
TEST_F(QelwavTest, HelpGroupsTheOptions) {
  const ProgramRun r = Qelwav("--help");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* heading : {"\nRendering:\n", "\nEncoded files:\n", "\nTags:\n", "\nSummary (no rendering):\n",
                              "\nPlaying:\n  --play ", "\n  --watch ", "\n  --loop "}) {
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  }
  EXPECT_EQ(r.out.find("Excludes"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Needs"), std::string::npos) << r.out;
  // Every option but help and the version stands in a group: the ungrouped
  // list ends where the first group begins.
  const std::size_t ungrouped = r.out.find("\nOptions:\n");
  ASSERT_NE(ungrouped, std::string::npos) << r.out;
  const std::string first = r.out.substr(ungrouped, r.out.find("\nRendering:\n") - ungrouped);
  std::size_t options = 0;
  for (std::size_t at = first.find("\n  -"); at != std::string::npos; at = first.find("\n  -", at + 1)) ++options;
  EXPECT_EQ(options, 2u) << first;
}

// Stems are float beside a 16-bit render: the built-in song's bus
// compressor (unit 5) runs past full scale from 9.9 s and keeps its peaks,
// mix.wav is the --float render, and the units routed into unit 0, scaled by
// their amounts, add up to it.
TEST_F(QelwavTest, StemsKeepWhatRunsPastFullScale) {
  ProgramRun r = Qelwav("-q -o mix16.wav --end 11s --stems st");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Qelwav("-q -o float.wav --float --end 11s").status, 0);
  EXPECT_TRUE(Slurp(dir + "/st/mix.wav") == Slurp(dir + "/float.wav"));
  EXPECT_EQ(Slurp(dir + "/mix16.wav").substr(34, 2), std::string("\x10\0", 2));  // the output stays 16-bit
  auto decode = [&](const std::string& name) {
    DecodedSound sound;
    std::string error;
    EXPECT_TRUE(ReadSoundFile(dir + "/st/" + name, &sound, &error)) << name << ": " << error;
    return sound;
  };
  const DecodedSound compressor = decode("05-Compressor.wav");
  EXPECT_EQ(compressor.subtype, 0x0006);  // libsndfile's SF_FORMAT_FLOAT
  float peak = 0.0f;
  for (const float v : compressor.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 1.1f);  // +1.4 dBFS by 11 s, which 16 bits would clamp to 1

  r = Qelwav("--info --json");
  const std::optional<test::JsonValue> info = test::JsonReader(r.out).Read();
  ASSERT_TRUE(info.has_value());
  const DecodedSound mix = decode("mix.wav");
  std::vector<double> sum(mix.samples.size(), 0.0);
  for (const test::JsonValue& route : (*info)["routes"].items) {
    if (route["destination"].number != 0) continue;
    const int unit = static_cast<int>(route["source"].number);
    const std::string name = StemWriter::StemName(unit, static_cast<int>((*info)["units"].items.size()),
                                                  (*info)["units"][static_cast<std::size_t>(unit)]["type"].text);
    const DecodedSound stem = decode(name);
    ASSERT_EQ(stem.samples.size(), sum.size()) << name;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += route["amount"].number / 255.0 * stem.samples[i];
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::fabs(sum[i] - mix.samples[i]));
  EXPECT_LT(worst, 1.0e-6);
}

TEST_F(QelwavTest, InfoJsonParsesBack) {
  Write("rich.qek", RichModule());
  const ProgramRun r = Qelwav("--info --json rich.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::optional<test::JsonValue> parsed = test::JsonReader(r.out).Read();
  ASSERT_TRUE(parsed.has_value()) << r.out;
  const test::JsonValue& j = *parsed;
  EXPECT_EQ(j["schema"].number, 2);
  EXPECT_EQ(j["module"].text, "rich.qek");
  EXPECT_EQ(j["tempo"].number, 125);
  EXPECT_EQ(j["lines_per_beat"].number, 4);
  EXPECT_EQ(j["rows"].number, 10);
  EXPECT_EQ(j["frames"].number, 52920);
  EXPECT_EQ(j["seconds"].number, 1.2);
  ASSERT_EQ(j["units"].items.size(), 8u);
  // Every unit has the same keys, whatever its type.
  for (const test::JsonValue& unit : j["units"].items) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : unit.members) keys.push_back(key);
    std::vector<std::string> first_keys;
    for (const auto& [key, value] : j["units"][0].members) first_keys.push_back(key);
    EXPECT_EQ(keys, first_keys);
  }
  const test::JsonValue& synth = j["units"][1];
  EXPECT_EQ(synth["type"].text, "UnisonSynth");
  EXPECT_EQ(synth["type_byte"].number, 20);
  EXPECT_EQ(synth["name"].kind, test::JsonValue::Kind::kNull);  // a module carries no names
  EXPECT_EQ(synth["voices"].number, 2);
  EXPECT_EQ(synth["row_count"].number, 3);
  EXPECT_EQ(synth["first_active"].number, 2);
  EXPECT_EQ(synth["last_active"].number, 8);
  ASSERT_EQ(synth["columns"].items.size(), 31u);
  EXPECT_EQ(synth["columns"][0].text, "unison");
  EXPECT_EQ(synth["columns"][29].text, "note.0");
  EXPECT_EQ(synth["columns"][30].text, "note.1");
  EXPECT_TRUE(synth["reaches_mix"].boolean);
  const test::JsonValue& sampler = j["units"][3];
  ASSERT_EQ(sampler["samples"].items.size(), 2u);
  EXPECT_EQ(sampler["samples"][0]["slot"].number, 1);  // bank order
  EXPECT_EQ(sampler["samples"][0]["rate"].number, 22050);
  EXPECT_EQ(sampler["samples"][0]["seconds"].number, 0.014512);
  EXPECT_EQ(sampler["samples"][0]["playable_samples"].number, 320);
  EXPECT_EQ(sampler["samples"][1]["playable_samples"].number, 320);
  EXPECT_EQ(sampler["samples"][1]["decoded_bytes"].number, 10240);
  EXPECT_EQ(j["units"][4]["type"].kind, test::JsonValue::Kind::kNull);
  EXPECT_EQ(j["units"][4]["voices"].kind, test::JsonValue::Kind::kNull);
  EXPECT_FALSE(j["units"][6]["renders"].boolean);
  EXPECT_TRUE(j["units"][7]["renders"].boolean);
  EXPECT_FALSE(j["units"][7]["reaches_mix"].boolean);
  ASSERT_EQ(j["routes"].items.size(), 6u);
  EXPECT_EQ(j["routes"][1]["source"].number, 2);
  EXPECT_EQ(j["routes"][1]["amount"].number, 200);
  EXPECT_TRUE(j["routes"][1]["carries"].boolean);
  EXPECT_FALSE(j["routes"][5]["carries"].boolean);
  ASSERT_EQ(j["render_order"].items.size(), 8u);
  EXPECT_EQ(j["render_order"][6].number, 7);
  ASSERT_EQ(j["warnings"].items.size(), 4u);
  EXPECT_EQ(j["warnings"][0]["code"].text, "module");
  EXPECT_EQ(j["warnings"][0]["text"].text.rfind("1 byte after the last block", 0), 0u);
  EXPECT_EQ(j["warnings"][1]["code"].text, "never_renders");
  EXPECT_EQ(j["warnings"][3]["code"].text, "route_carries_nothing");
}

// A legal module that takes long: --info shows the work before it starts.
// Two UnisonSynths of ten voices whose rows raise the unison count to 32 (and
// once to 255, which plays as 32), a Glitch, rows of two seconds. The time
// counts the rows in which notes sound: the same rows without notes take
// little time.
TEST_F(QelwavTest, InfoShowsTheWorkARenderTakes) {
  ModulePlan plan = test::GraphPlan({0, 20, 20, 19}, {1, 2, 3, 0}, {{1, 0, 255}, {2, 3, 255}, {3, 0, 255}}, 100);
  plan.tempo = 30;
  plan.lines_per_beat = 1;
  for (const int u : {1, 2}) {
    UnitPlan& synth = plan.units[static_cast<std::size_t>(u)];
    synth.voices = 10;
    const std::vector<std::uint8_t> row(static_cast<std::size_t>(ColumnCount(20, 10)), 0);
    synth.rows = {row, row, row};
    synth.rows[1][0] = u == 1 ? 32 : 254;
    synth.rows[2][0] = 3;
  }
  Write("silent.qek", WriteModule(plan));
  for (const int u : {1, 2}) {
    std::vector<std::uint8_t>& first = plan.units[static_cast<std::size_t>(u)].rows[0];
    for (std::size_t c = static_cast<std::size_t>(UnitType(20).parameter_columns); c < first.size(); ++c)
      first[c] = 0x41;
  }
  Write("heavy.qek", WriteModule(plan));
  ProgramRun r = Qelwav("--info heavy.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  // 100 rows × 88,200 frames × (10 × 32 + 10 × 32 + 1 × 1).
  EXPECT_NE(r.out.find("work        5,653,620,000 voice frames (frames x voices x copies over 3 units), about "),
            std::string::npos)
      << r.out;
  r = Qelwav("--info --json heavy.qek");
  const std::optional<test::JsonValue> j = test::JsonReader(r.out).Read();
  ASSERT_TRUE(j.has_value()) << r.out;
  EXPECT_EQ((*j)["work_voice_frames"].number, 5653620000.0);
  // The built-in song renders in a few seconds; this takes more.
  const double heavy_seconds = (*j)["estimated_seconds"].number;
  EXPECT_GT(heavy_seconds, 10.0);
  r = Qelwav("--info --json silent.qek");
  const std::optional<test::JsonValue> silent = test::JsonReader(r.out).Read();
  ASSERT_TRUE(silent.has_value()) << r.out;
  EXPECT_EQ((*silent)["work_voice_frames"].number, 5653620000.0);
  EXPECT_LT((*silent)["estimated_seconds"].number, heavy_seconds / 20);
}

// A render that fails part-way (here the file size limit, as a full disk
// would) leaves the existing target and no temporary behind.
TEST_F(QelwavTest, FailingRenderLeavesTheExistingTarget) {
  Write("song.qek", WriteModule(test::SilentPlan(30)));  // 635 KB of sound
  Write("out.wav", {'k', 'e', 'e', 'p'});
  // ulimit -f counts 1,024-byte blocks; set in the shell that runs the program.
  const int status = test::RunCommand(
      "cd '" + dir + "' && ulimit -f 100 && '" QELWAV_PATH "' song.qek -o out.wav --stems st3 >log.txt 2>err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Slurp(dir + "/out.wav"), "keep") << Slurp(dir + "/err.txt");
  // The float mix stem, twice the output's size, reaches the limit first.
  EXPECT_NE(Slurp(dir + "/err.txt").find("qelwav: st3/mix.wav: write failed: File too large"), std::string::npos)
      << Slurp(dir + "/err.txt");
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Temporaries("st3"), std::vector<std::string>{});
  EXPECT_EQ(FileCount("st3"), 0u);

  // A pipe that cannot take the sound fails the same way; the stems that were
  // being written beside it are removed too.
  const int full =
      test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' song.qek -o - --stems st4 >/dev/full 2>err.txt");
  EXPECT_EQ(full, 1);
  EXPECT_NE(Slurp(dir + "/err.txt").find("qelwav: standard output: write failed"), std::string::npos)
      << Slurp(dir + "/err.txt");
  EXPECT_EQ(FileCount("st4"), 0u);
  EXPECT_EQ(Temporaries("st4"), std::vector<std::string>{});
}

// Starts `qelwav song.qek --stems st` in the test directory with the given
// signals ignored (as nohup or a shell's background job leaves them), held
// at its first console flush by a pipe that is already full, and waits until
// its files are open. Returns the pid; `reader` is the pipe's other end.
pid_t StartHeld(const std::string& dir, const std::vector<int>& ignored, int* reader,
                const std::function<std::vector<std::string>()>& temporaries) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char junk[512] = {};
  while (write(fds[1], junk, sizeof junk) > 0) {
  }
  while (write(fds[1], junk, 1) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const int s : ignored) signal(s, SIG_IGN);
    // SIGQUIT and SIGXCPU dump core by default; nothing here needs the core.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    execl(QELWAV_PATH, "qelwav", "song.qek", "--stems", "st", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *reader = fds[0];
  // Up to a minute: on a machine busy with the rest of the suite the program
  // can take long to start its threads and reach its outputs.
  for (int i = 0; i < 6000 && temporaries().size() != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

// Any signal that ends a process while rendering: the temporaries go, the
// target stays, and the process ends by the signal.
TEST_F(QelwavTest, InterruptRemovesTheTemporaries) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  const auto temporaries = [&] { return TemporariesWithStems(); };
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL}) {
    SCOPED_TRACE(strsignal(signal_number));
    Write("output.wav", {'k', 'e', 'e', 'p'});
    int reader = -1;
    const pid_t pid = StartHeld(dir, {}, &reader, temporaries);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(temporaries().size(), 2u);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(reader);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(Slurp(dir + "/output.wav"), "keep");
  }
}

// A signal ignored when the program started stays ignored: the render goes
// on through SIGHUP and SIGINT, and SIGTERM still cleans up.
TEST_F(QelwavTest, IgnoredSignalsStayIgnored) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  Write("output.wav", {'k', 'e', 'e', 'p'});
  const auto temporaries = [&] { return TemporariesWithStems(); };
  int reader = -1;
  const pid_t pid = StartHeld(dir, {SIGHUP, SIGINT}, &reader, temporaries);
  ASSERT_GT(pid, 0);
  kill(pid, SIGHUP);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  EXPECT_EQ(temporaries().size(), 2u);
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(reader);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Slurp(dir + "/output.wav"), "keep");
}

// The output never replaces the module it renders, however it is reached;
// nothing is written.
TEST_F(QelwavTest, OutputThatIsTheInputIsRefused) {
  const std::vector<std::uint8_t> module = WriteModule(test::SilentPlan(3));
  Write("song.qek", module);
  Write("mix.wav", module);
  Write("mix.flac", module);
  test::RunCommand("cd '" + dir + "' && mkdir sub && ln song.qek hard.qek && ln -s song.qek soft.qek");
  struct Case {
    std::string args;
    std::string named;  // the output the message names
  };
  const Case cases[] = {
      {"song.qek -o song.qek", "song.qek"},
      {"song.qek -o ./sub/../song.qek", "./sub/../song.qek"},
      {"song.qek -o hard.qek", "hard.qek"},
      {"soft.qek -o song.qek", "song.qek"},
      {"- -o song.qek <song.qek", "song.qek"},
      {"mix.wav --stems . -o out.wav", "./mix.wav"},
      {"mix.flac --stems . -o out.flac", "./mix.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelwav(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qelwav: " + c.named + ": is the input module; refusing to write over it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Slurp(dir + "/song.qek"), std::string(module.begin(), module.end()));
    EXPECT_EQ(Slurp(dir + "/mix.wav"), std::string(module.begin(), module.end()));
    EXPECT_EQ(Slurp(dir + "/mix.flac"), std::string(module.begin(), module.end()));
    EXPECT_FALSE(Exists("out.wav") || Exists("out.flac"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

// Devices, FIFOs and links at the output path: a device or FIFO is written
// through with the sizes up front (the same bytes as a pipe gets), a write
// error is reported, and a link stays a link. /dev/null is only at risk of
// being replaced when running as root, which is how the tests run here.
TEST_F(QelwavTest, DevicesFifosAndLinksAreWrittenThrough) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  const std::string piped = Qelwav("-q song.qek -o -").out;

  ProgramRun r = Qelwav("-q song.qek -o /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qelwav: /dev/full: write failed: No space left on device\n");
  r = Qelwav("-q song.qek -o /dev/null --tail 1");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(
      test::RunCommand("cd '" + dir +
                       "' && { cat fifo >got.wav & '" QELWAV_PATH "' -q song.qek -o fifo; s=$?; wait; exit $s; }"),
      0);
  EXPECT_EQ(Slurp(dir + "/got.wav"), piped);
  EXPECT_EQ(test::RunCommand("test -p '" + dir + "/fifo'"), 0);

  test::RunCommand("cd '" + dir + "' && mkdir real && echo old >real/out.wav && chmod 600 real/out.wav && " +
                   "ln -s real/out.wav link.wav");
  r = Qelwav("-q song.qek -o link.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::RunCommand("test -L '" + dir + "/link.wav'"), 0);
  EXPECT_EQ(Slurp(dir + "/real/out.wav"), piped);
  ASSERT_EQ(stat((dir + "/real/out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Temporaries("real"), std::vector<std::string>{});

  // The longest name a directory entry may have.
  const std::string longest(255, 'w');
  r = Qelwav("-q song.qek -o " + longest);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(dir + "/" + longest), piped);
}

// The encoded formats go through a device or FIFO as they go down a pipe.
TEST_F(QelwavTest, EncodedFormatsAreWrittenThroughDevicesAndFifos) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const char* format : {"--format flac", "--format wav --bits 24"}) {
    const std::string options = std::string("-q song.qek ") + format;
    ProgramRun r = Qelwav(options + " -o /dev/full");
    EXPECT_EQ(r.status, 1) << format;
    EXPECT_EQ(r.err, "qelwav: /dev/full: write failed: No space left on device\n") << format;
    r = Qelwav(options + " -o /dev/null");
    EXPECT_EQ(r.status, 0) << format << ": " << r.err;
    const std::string piped = Qelwav(options + " -o -").out;
    EXPECT_EQ(test::RunCommand("cd '" + dir + "' && { cat fifo >got & '" QELWAV_PATH "' " + options +
                               " -o fifo; s=$?; wait; exit $s; }"),
              0)
        << format;
    EXPECT_EQ(Slurp(dir + "/got"), piped) << format;
  }
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// A stem that cannot be written is named once, alone; and since every file is
// complete before any takes its name, a failure at the very end (here the
// main output's last bytes) leaves every stem as it was.
TEST_F(QelwavTest, StemFailuresNameTheStemAndReplaceNothing) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  Write("out.wav", {'k', 'e', 'e', 'p'});
  test::RunCommand("cd '" + dir + "' && mkdir st && ln -s /dev/full st/mix.wav");
  ProgramRun r = Qelwav("-q song.qek -o out.wav --stems st");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qelwav: st/mix.wav: write failed: No space left on device\n");
  EXPECT_EQ(Slurp(dir + "/out.wav"), "keep");
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});

  // No rows: 44 bytes each, so /dev/full refuses them only when the output is
  // completed, after the stems are.
  Write("empty.qek", WriteModule(test::SilentPlan(0)));
  test::RunCommand("cd '" + dir + "' && rm st/mix.wav && echo keep >st/mix.wav && ln -s /dev/full full.wav");
  r = Qelwav("-q empty.qek -o full.wav --stems st");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qelwav: full.wav: write failed: No space left on device\n");
  EXPECT_EQ(Slurp(dir + "/st/mix.wav"), "keep\n");
  EXPECT_EQ(Temporaries("st"), std::vector<std::string>{});
}

// The main output may not be one of the stems' files, however it is spelled:
// it would get the stem's sound. Nothing is written.
TEST_F(QelwavTest, OutputThatIsAStemIsRefused) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  test::RunCommand("cd '" + dir + "' && mkdir st && ln -s st link");
  for (const char* args : {"song.qek -o st/mix.wav --stems st", "song.qek -o link/mix.wav --stems st",
                           "song.qek -o ./st/mix.flac --stems st/ --format flac"}) {
    SCOPED_TRACE(args);
    const ProgramRun r = Qelwav(std::string("-q ") + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(": is both the output (-o) and a stem; give -o another name or --stems another directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FileCount("st"), 0u);
    EXPECT_EQ(Temporaries("st"), std::vector<std::string>{});
  }
}

// A stems directory moved or removed during the render: every target stays as
// it was, and no temporary is left, in the directory's new place either.
TEST_F(QelwavTest, StemsDirectoryGoneMidRenderReplacesNothing) {
  Write("song.qek", WriteModule(test::SilentPlan(3)));
  for (const char* change : {"mv st moved", "rm -rf st"}) {
    SCOPED_TRACE(change);
    test::RunCommand("cd '" + dir + "' && rm -rf st moved && mkdir st && echo keep >st/mix.wav");
    Write("output.wav", {'k', 'e', 'e', 'p'});
    const auto temporaries = [&] { return TemporariesWithStems(); };
    int reader = -1;
    const pid_t pid = StartHeld(dir, {}, &reader, temporaries);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(temporaries().size(), 2u);
    test::RunCommand("cd '" + dir + "' && " + change);
    char drain[4096];
    while (read(reader, drain, sizeof drain) > 0) {
    }
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Slurp(dir + "/output.wav") == "keep");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(Temporaries("moved"), std::vector<std::string>{});
    if (Exists("moved")) {
      EXPECT_EQ(Slurp(dir + "/moved/mix.wav"), "keep\n");
    }
  }
}

// Running out of memory ends with a message and status 1, not an abort. The
// address space limit cannot be used under AddressSanitizer, which reserves
// terabytes of it.
TEST_F(QelwavTest, OutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits and AddressSanitizer do not mix";
#endif
  const int status = test::RunCommand(
      "cd '" + dir + "' && ulimit -v 200000 && '" QELWAV_PATH "' /dev/zero -o out.wav >log.txt 2>err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Slurp(dir + "/err.txt"), "qelwav: out of memory\n");
  EXPECT_FALSE(Exists("out.wav"));
}

// Memory running out outside `new` (the thread library's own allocator, a
// thread that cannot be created, an encoder's allocation) ends the same way:
// at every limit the program either renders or says it is out of memory, with
// status 1 and no temporary; never an abort or a crash.
TEST_F(QelwavTest, OutOfMemoryAnywhereIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits and AddressSanitizer do not mix";
#endif
  struct Case {
    const char* args;
    int lowest_kb;  // address space limits tried, in steps
    int highest_kb;
    int step_kb;
  };
  const Case kCases[] = {
      // On one core -j 64 renders on one thread and fits in 40,000 KB.
      {"-j 64 -o out.wav", 35000, 135000, 10000},
      {"-j 7 -o out.mp3 --rate 48000 --stems st", 38000, 60000, 1000},
      {"-j 3 -o out.flac --normalize -16", 38000, 60000, 2000},
  };
  for (const Case& c : kCases) {
    int out_of_memory = 0;
    for (int kb = c.lowest_kb; kb <= c.highest_kb; kb += c.step_kb) {
      SCOPED_TRACE(std::string(c.args) + " at " + std::to_string(kb) + " KB");
      const int status = test::RunCommand("cd '" + dir + "' && (ulimit -v " + std::to_string(kb) + " && '" +
                                          QELWAV_PATH "' -q '" QEL_SOURCE_DIR "/examples/first_song.toml' " + c.args +
                                          " >log.txt 2>err.txt)");
      ASSERT_TRUE(status == 0 || status == 1) << status << ": " << Slurp(dir + "/err.txt");
      if (status == 1) {
        EXPECT_EQ(Slurp(dir + "/err.txt"), "qelwav: out of memory\n");
        out_of_memory += 1;
      }
      EXPECT_EQ(Temporaries(), std::vector<std::string>{});
      EXPECT_EQ(Temporaries("st"), std::vector<std::string>{});
    }
    EXPECT_GT(out_of_memory, 0) << c.args << ": no limit was low enough";
  }
}

// Renders the whole built-in song: left out of the sanitizer run for time.
TEST_F(QelwavTest, FullSongBuiltinRendersToItsStatedLength) {
  const ProgramRun r = Qelwav("");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = Slurp(dir + "/output.wav");
  ASSERT_EQ(wav.size(), 33431596u);
  const std::vector<std::uint8_t> head(wav.begin(), wav.begin() + 44);
  EXPECT_EQ(test::ReadU32(head, 4), 33431588u);
  EXPECT_EQ(test::ReadU32(head, 40), 33431552u);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '*'), 60);
  EXPECT_NE(r.out.find(" Output file is ( output.wav )\n\n"), std::string::npos);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A song source with a unit nothing reaches ("spare", a Clipper), one whose
// sound goes nowhere ("lost"), and a pattern never placed ("b", line 24).
constexpr const char* kNamedSong = R"([song]
tempo = 120
lines_per_beat = 4
[[unit]]
name = "mix"
type = "MasterTrack"
[[unit]]
name = "lead"
type = "MonoSynth"
[[unit]]
name = "spare"
type = "Clipper"
[[unit]]
name = "lost"
type = "MonoSynth"
[routing]
routes = [{ from = "lead", to = "mix", amount = 84 }]
[pattern.a]
unit = "lead"
grid = '''
note
C-4
'''
[pattern.b]
unit = "lead"
grid = '''
note
D-4
'''
[arrangement]
play = [{ at = 0, pattern = "a", repeat = 4 }, { at = 0, pattern = "a", unit = "lost" }]
)";

// Names from a song source (its tags, a route's unit) and from the command
// line reach the terminal with their control characters escaped: no clearing
// the screen, no line of their own, no C1 escape.
TEST_F(QelwavTest, NamesNeverReachTheTerminalRaw) {
  const std::string raw = "sp\\u001b[2J\\nare\\u009b";
  const std::string escaped = "sp\\x1B[2J\\nare\\xC2\\x9B";
  std::string tagged = kNamedSong;
  tagged.replace(tagged.find("[song]\n"), 7, "[song]\ntitle = \"" + raw + "\"\n");
  Write("tagged.toml", std::vector<std::uint8_t>(tagged.begin(), tagged.end()));
  std::string routed = kNamedSong;
  routed.replace(routed.find("to = \"mix\""), 10, "to = \"" + raw + "\"");
  Write("routed.toml", std::vector<std::uint8_t>(routed.begin(), routed.end()));
  struct Case {
    ProgramRun run;
    std::string shown;  // in standard output or standard error
  };
  const Case cases[] = {
      {Qelwav("--info tagged.toml"), escaped + "\n"},
      {Qelwav("-q routed.toml"), escaped},
      {test::RunProgram(QELSONG_PATH, dir, "compile routed.toml -o song.qek"), escaped},
      {Qelwav("-q tagged.toml --solo \"$(printf 'x\\033[31m\\ny')\""), "x\\x1B[31m\\ny"},
  };
  for (const Case& c : cases) {
    const std::string text = c.run.out + c.run.err;
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.shown), std::string::npos);
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(text.find("\nare"), std::string::npos);
    EXPECT_EQ(text.find("\ny"), std::string::npos);
  }
}

// A song source renders directly, to the bytes of its compiled module, and
// its unit names show wherever units are named; its own warnings, at their
// line and column, and its graph's come with every compile and render.
TEST_F(QelwavTest, SongSourceRendersDirectlyWithItsNames) {
  Write("song.toml", std::vector<std::uint8_t>(kNamedSong, kNamedSong + std::strlen(kNamedSong)));
  const ProgramRun compile = test::RunProgram(QELSONG_PATH, dir, "compile song.toml -o song.qek");
  ASSERT_EQ(compile.status, 0) << compile.err;
  const std::string spare_warning = "unit 2 spare (Clipper) never renders: nothing reaches it\n";
  const std::string lost_warning = "unit 3 lost (MonoSynth) reaches nothing";
  EXPECT_NE(compile.err.find("qelsong: song.toml: warning: " + spare_warning), std::string::npos) << compile.err;
  EXPECT_NE(compile.err.find(lost_warning), std::string::npos) << compile.err;
  const std::string unplaced = "song.toml:24:1: warning: pattern \"b\" is never placed";
  EXPECT_EQ(compile.err.rfind("qelsong: " + unplaced, 0), 0u) << compile.err;

  ProgramRun r = Qelwav("-q song.toml -o direct.wav --stems st");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qelwav: song.toml: warning: " + spare_warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("qelwav: " + unplaced, 0), 0u) << r.err;
  ASSERT_EQ(Qelwav("-q song.qek -o compiled.wav").status, 0);
  EXPECT_TRUE(test::Slurp(dir + "/direct.wav") == test::Slurp(dir + "/compiled.wav"));
  EXPECT_TRUE(Exists("st/01-lead.wav"));
  EXPECT_TRUE(Exists("st/03-lost.wav"));
  ASSERT_EQ(Qelwav("-q song.toml -o direct.flac --stems flac_stems").status, 0);
  EXPECT_TRUE(Exists("flac_stems/01-lead.flac"));

  r = Qelwav("--info song.toml");
  EXPECT_EQ(r.err.rfind("qelwav: " + unplaced, 0), 0u) << r.err;
  // A MonoSynth plays one voice whatever its voice byte; a Clipper none.
  for (const char* line :
       {"      1  lead   MonoSynth              1      4  0..65535\n",
        "      2  spare  Clipper                -      1",
        "routes (1)\n    1 lead  ->   0 mix    amount  84  gain 0.329412\n", "\n  lead spare lost mix\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  EXPECT_NE(r.out.find("  " + spare_warning), std::string::npos) << r.out;
  r = Qelwav("--graph song.toml");
  EXPECT_NE(r.out.find("  u1 [label=\"lead\\n1 MonoSynth\"];\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  u1 -> u0 [label=\"84 (×0.33)\"];\n"), std::string::npos) << r.out;
  r = Qelwav("--info --json song.toml");
  const std::optional<test::JsonValue> j = test::JsonReader(r.out).Read();
  ASSERT_TRUE(j.has_value()) << r.out;
  EXPECT_EQ((*j)["units"][2]["name"].text, "spare");
  EXPECT_EQ((*j)["units"][2]["type"].text, "Clipper");
  ASSERT_EQ((*j)["warnings"].items.size(), 2u);
  EXPECT_EQ((*j)["warnings"][0]["text"].text + "\n", spare_warning);

  // The module file keeps its type names.
  r = Qelwav("--graph song.qek");
  EXPECT_NE(r.out.find("  u1 [label=\"1 MonoSynth\"];\n"), std::string::npos) << r.out;

  Write("bad.toml", {'[', 's'});
  r = Qelwav("bad.toml");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("qelwav: bad.toml:1:", 0), 0u) << r.err;
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

const std::string kFirstSong = QEL_SOURCE_DIR "/examples/first_song.toml";

// --start and --end write a window of the whole render: the same samples the
// whole song has there (the render still runs from row 0), under a header
// that counts them, also on a pipe.
TEST_F(QelwavTest, StartAndEndWriteAWindowOfTheWholeRender) {
  ASSERT_EQ(Qelwav("-q '" + kFirstSong + "' -o whole.wav").status, 0);
  const std::string whole = test::Slurp(dir + "/whole.wav");
  // 120 beats a minute at 4 rows a beat: 5,512 frames a row, 16 rows a bar.
  constexpr std::size_t kRow = 5512;
  struct Case {
    std::string args;
    std::size_t first_frame;
    std::size_t frames;
  };
  const Case cases[] = {
      {"--start 2:0 --end 4:0", 32 * kRow, 32 * kRow},
      {"--start 40 --end 3:8", 40 * kRow, 16 * kRow},
      {"--start 1.5s --end 2s", 66150, 22050},
      {"--end 1:0", 0, 16 * kRow},
      {"--start 7:12", (7 * 16 + 12) * kRow, 20 * kRow},
      {"--start 7:12 --end 99:0", (7 * 16 + 12) * kRow, 20 * kRow},  // an end past the song is the song's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    for (const std::string target : {"-o part.wav", "-o -"}) {
      const ProgramRun r = Qelwav("-q '" + kFirstSong + "' " + c.args + " " + target);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string part = target == "-o -" ? r.out : test::Slurp(dir + "/part.wav");
      ASSERT_EQ(part.size(), 44 + 4 * c.frames) << target;
      const std::vector<std::uint8_t> head(part.begin(), part.begin() + 44);
      EXPECT_EQ(test::ReadU32(head, 40), 4 * c.frames);
      EXPECT_EQ(test::ReadU32(head, 4), 36 + 4 * c.frames);
      EXPECT_TRUE(part.compare(44, std::string::npos, whole, 44 + 4 * c.first_frame, 4 * c.frames) == 0) << target;
    }
  }
  struct Bad {
    std::string args;
    std::string message;
  };
  const Bad bad[] = {
      {"--start 3.5q", "qelwav: --start: \"3.5q\" is not a position: expected a row (384), bar:row (24:0)"},
      {"--start 1:0 --end 0:8", "qelwav: --end: 0:8 does not come after --start 1:0\n"},
      {"--start 2:16", "qelwav: --start: \"2:16\": a bar has rows 0 to 15\n"},
      {"--start 9:0", "qelwav: --start: 9:0 is frame 793,728, past the render's 793,728 frames\n"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args);
    const ProgramRun r = Qelwav("-q '" + kFirstSong + "' " + b.args + " -o bad.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(b.message, 0), 0u) << r.err;
    EXPECT_FALSE(Exists("bad.wav"));
  }
}

// A muted unit's routes carry nothing; --solo keeps a unit and what it feeds
// and mutes the other instruments, so soloing the bass is muting the drums.
TEST_F(QelwavTest, SoloAndMuteSilenceRoutes) {
  ASSERT_EQ(Qelwav("-q '" + kFirstSong + "' --solo bass -o solo.wav").status, 0);
  ASSERT_EQ(Qelwav("-q '" + kFirstSong + "' --mute drums -o mute.wav").status, 0);
  ASSERT_EQ(Qelwav("-q '" + kFirstSong + "' -o whole.wav").status, 0);
  const std::string solo = test::Slurp(dir + "/solo.wav");
  EXPECT_TRUE(solo == test::Slurp(dir + "/mute.wav"));
  EXPECT_FALSE(solo == test::Slurp(dir + "/whole.wav"));
  // With both instruments muted only the reverb's own residue is left: at
  // most one step of the 16-bit scale.
  ASSERT_EQ(Qelwav("-q '" + kFirstSong + "' --mute 1 --mute drums -o none.wav").status, 0);
  const std::string none = test::Slurp(dir + "/none.wav");
  ASSERT_GT(none.size(), 44u);
  int largest = 0;
  for (std::size_t i = 44; i + 1 < none.size(); i += 2) {
    largest = std::max(largest, std::abs(static_cast<std::int16_t>(static_cast<std::uint8_t>(none[i]) |
                                                                   static_cast<std::uint8_t>(none[i + 1]) << 8)));
  }
  EXPECT_LE(largest, 1);

  const ProgramRun unknown = Qelwav("-q '" + kFirstSong + "' --solo lead -o x.wav");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "qelwav: --solo: no unit is named \"lead\"; expected one of: bass, drums, drums_cut, room\n");
  const ProgramRun index = Qelwav("-q --mute 99 -o x.wav");
  EXPECT_EQ(index.status, 2);
  EXPECT_EQ(index.err.rfind("qelwav: --mute: no unit 99 to solo or mute: expected 1..", 0), 0u) << index.err;
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A song source's [song] title and artist tag the files the encoder writes;
// a plain WAV stays the render of the compiled module, byte for byte.
TEST_F(QelwavTest, SongSourceTagsGoIntoEncodedFiles) {
  const std::string song = QEL_SOURCE_DIR "/examples/first_song.toml";
  for (const std::string part : {"", " --end 1:0"}) {
    ASSERT_EQ(Qelwav("-q '" + song + "' -o tagged.flac" + part).status, 0) << part;
    const std::string flac = test::Slurp(dir + "/tagged.flac");
    EXPECT_NE(flac.find("First Song"), std::string::npos) << part;
    EXPECT_NE(flac.find("Your Name"), std::string::npos) << part;
  }
  ASSERT_EQ(test::RunProgram(QELSONG_PATH, dir, "compile '" + song + "' -o first.qek").status, 0);
  ASSERT_EQ(Qelwav("-q '" + song + "' -o direct.wav").status, 0);
  ASSERT_EQ(Qelwav("-q first.qek -o compiled.wav").status, 0);
  EXPECT_TRUE(test::Slurp(dir + "/direct.wav") == test::Slurp(dir + "/compiled.wav"));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// After rendering a song source, a unit that had notes but stayed silent is
// named with its likely cause, an instrument far quieter than the loudest is
// named with both levels, and a unit that clips its own stem heavily is named
// too; the song as written draws none of them.
TEST_F(QelwavTest, LevelWarningsNameTheUnitAndTheCause) {
  const std::string song = test::Slurp(QEL_SOURCE_DIR "/examples/first_song.toml");
  struct Case {
    std::string source;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {song, ""},
      {Replaced(song, "osc2_volume = \"-6.5 dB\"", "osc2_volume = 0\nosc1_volume = 0"),
       "qelwav: song.toml: warning: unit 1 bass (UnisonSynth): 56 notes, silent throughout; every oscillator's "
       "volume is 0\n"},
      {Replaced(song, "osc2_volume = \"-6.5 dB\"", "osc2_volume = 6\nosc1_volume = 6"),
       "qelwav: song.toml: warning: unit 1 bass (UnisonSynth): peaks at -41 dBFS, 37 dB below unit 2 drums "
       "(DrumSynth) at -4 dBFS; raise its volume\n"},
      // Just within 30 dB of the drums: quiet, but as a mix may set a part back.
      {Replaced(song, "osc2_volume = \"-6.5 dB\"", "osc2_volume = 15\nosc1_volume = 15"), ""},
      {Replaced(song, "wet = \"-16 dB\"", "wet = 250"),
       "qelwav: song.toml: warning: unit 4 room (Reverb): clips its own stem on "},
  };
  for (const Case& c : cases) {
    Write("song.toml", std::vector<std::uint8_t>(c.source.begin(), c.source.end()));
    const ProgramRun r = Qelwav("-q song.toml -o out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
    }
  }
}

// A part's warnings are about the rows it writes: the clip count and the
// level warnings leave out what happens before and after the window. Here the
// reverb turns loud only in the last bar, and the bass plays from bar 1.
TEST_F(QelwavTest, WarningsOfAPartCoverOnlyItsRows) {
  const std::string song = Replaced(test::Slurp(QEL_SOURCE_DIR "/examples/first_song.toml"), "[arrangement]\nplay = [",
                                    "[pattern.loud]\nunit = \"room\"\ngrid = '''\nwet\n250\n'''\n\n"
                                    "[arrangement]\nplay = [\n  { at = 112, pattern = \"loud\" },");
  Write("song.toml", std::vector<std::uint8_t>(song.begin(), song.end()));
  const std::string kClips = "clipped samples, the first in row 112\n";
  const std::string kStemClips = "qelwav: song.toml: warning: unit 4 room (Reverb): clips its own stem on ";
  struct Case {
    std::string args;
    std::vector<std::string> warnings;  // none: nothing on standard error
  };
  const Case cases[] = {
      {"-o out.wav", {"qelwav: out.wav: warning: ", kClips}},
      {"-o out.wav --start 1:0 --end 7:0", {}},
      {"-o out.wav --end 7:0 --stems st", {}},
      {"-o out.flac --end 7:0", {}},
      {"-o out.flac --end 7:0 --rate 48000", {}},
      // The bass's notes all lie after the window: none goes unheard.
      {"-o out.wav --end 1:0", {}},
      // Over the last bar alone the reverb's stem clips often enough to say.
      {"-o out.wav --start 7:0", {kStemClips, "qelwav: out.wav: warning: ", kClips}},
      {"-o out.flac --start 7:0", {"qelwav: out.flac: warning: ", kClips}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Qelwav("-q song.toml " + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.warnings.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& warning : c.warnings) EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  }
}

// The level warnings come with every output: rendered through the encoder,
// on several threads, with stems or to standard output, a song source draws
// the warnings its WAV render draws. On several threads the engine would
// render rows ahead without handing over the units' buffers; the meter keeps
// it to one row at a time, or the song as written would seem silent
// throughout.
TEST_F(QelwavTest, LevelWarningsAreTheSameForEveryOutput) {
  const std::string song = test::Slurp(QEL_SOURCE_DIR "/examples/first_song.toml");
  const std::string silent_bass = Replaced(song, "osc2_volume = \"-6.5 dB\"", "osc2_volume = 0\nosc1_volume = 0");
  const std::string kSilentBass =
      "qelwav: song.toml: warning: unit 1 bass (UnisonSynth): 56 notes, silent throughout; every oscillator's "
      "volume is 0\n";
  const char* kOutputs[] = {"-o out.flac", "-o out.mp3 -j 4", "-o out.flac -j 4 --stems st",
                            "-o out.ogg --rate 48000 -j 4", "-o - -j 4 --gain -1"};
  for (const std::string& source : {song, silent_bass}) {
    Write("song.toml", std::vector<std::uint8_t>(source.begin(), source.end()));
    const ProgramRun wav = Qelwav("-q song.toml -o out.wav");
    ASSERT_EQ(wav.status, 0) << wav.err;
    EXPECT_EQ(wav.err, source == song ? "" : kSilentBass);
    for (const char* args : kOutputs) {
      SCOPED_TRACE(args);
      const ProgramRun r = Qelwav(std::string("-q song.toml ") + args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, wav.err);
    }
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// `-` reads the module from standard input; several modules render each to
// NAME.wav beside -o DIR/ (made if missing) or in the working directory, the
// same bytes as one at a time.
TEST_F(QelwavTest, StandardInputAndBatches) {
  Write("song.qek", WriteModule(test::SilentPlan(30)));
  const std::string source = test::Slurp(QEL_SOURCE_DIR "/examples/first_song.toml");
  Write("first.toml", std::vector<std::uint8_t>(source.begin(), source.end()));
  ASSERT_EQ(Qelwav("-q song.qek -o single.wav").status, 0);
  ASSERT_EQ(Qelwav("-q first.toml -o first_single.wav").status, 0);

  ProgramRun r = Qelwav("-q - -o piped.wav < song.qek");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::Slurp(dir + "/piped.wav") == test::Slurp(dir + "/single.wav"));
  EXPECT_NE(Qelwav("--info - < song.qek").out.find("module      standard input\n"), std::string::npos);

  r = Qelwav("-q song.qek first.toml -o batch/");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::Slurp(dir + "/batch/song.wav") == test::Slurp(dir + "/single.wav"));
  EXPECT_TRUE(test::Slurp(dir + "/batch/first.wav") == test::Slurp(dir + "/first_single.wav"));
  test::RunCommand("mkdir '" + dir + "/here' && cp '" + dir + "/song.qek' '" + dir + "/first.toml' '" + dir +
                   "/here/'");
  ASSERT_EQ(test::RunProgram(QELWAV_PATH, dir + "/here", "-q song.qek first.toml").status, 0);
  EXPECT_TRUE(Exists("here/song.wav") && Exists("here/first.wav"));
  // --info of a batch: each summary in turn.
  r = Qelwav("--info song.qek first.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("module      song.qek\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\nmodule      first.toml\n"), std::string::npos);
  // The extension follows --format.
  r = Qelwav("-q song.qek first.toml --format flac -o flac/");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::Slurp(dir + "/flac/song.flac").substr(0, 4), "fLaC");
  EXPECT_EQ(test::Slurp(dir + "/flac/first.flac").substr(0, 4), "fLaC");
  EXPECT_FALSE(Exists("flac/song.wav") || Exists("flac/first.wav"));

  struct Bad {
    std::string args;
    std::string message;
  };
  const Bad bad[] = {
      {"song.qek - -o b2/", "qelwav: -: standard input is one module; it cannot be part of a batch\n"},
      {"song.qek batch/../song.qek -o b2/", "qelwav: batch/../song.qek: would write b2/song.wav a second time"},
      {"song.qek first.toml --stems st", "qelwav: options: --stems takes one module at a time\n"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args);
    r = Qelwav("-q " + b.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(b.message, 0), 0u) << r.err;
  }
  EXPECT_FALSE(Exists("b2"));
}

// Runs `qelwav ARGS` in `dir` with a terminal (a pseudo-terminal nobody types
// at) as standard input and standard error into err.txt; a program that
// waits on the terminal is ended by SIGALRM after 10 s. Returns the status.
int RunWithTerminalInput(const std::string& dir, const std::vector<const char*>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (slave < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(slave, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    alarm(10);
    std::vector<char*> argv = {const_cast<char*>("qelwav")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execv(QELWAV_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return status;
}

// Standard input is a module only when something is piped or redirected in:
// a terminal is refused at once, and an endless pipe is refused at the bound
// without holding much more than the bound meanwhile.
TEST_F(QelwavTest, StandardInputThatCannotBeAModuleIsRefused) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"-", "-o", "out.wav"}, std::vector<const char*>{"--info", "-"}}) {
    const int status = RunWithTerminalInput(dir, args);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(Slurp(dir + "/err.txt"),
              "qelwav: standard input: is a terminal; refusing to read a module from it (pipe or redirect one "
              "in: < FILE)\n");
    EXPECT_FALSE(Exists("out.wav"));
  }
#if !defined(__SANITIZE_ADDRESS__)
  // 300 MB through a pipe, within an address space of the 256 MiB bound, the
  // program's own 26 MiB and 30 MiB to spare.
  const int status = test::RunCommand("cd '" + dir + "' && head -c 300000000 /dev/zero | (ulimit -v 320000 && '" +
                                      QELWAV_PATH "' - -o out.wav >log.txt 2>err.txt)");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Slurp(dir + "/err.txt"),
            "qelwav: standard input: cannot read: more than 256 MiB, far larger than any song module; refusing it\n");
  EXPECT_FALSE(Exists("out.wav"));
#endif
}

}  // namespace
}  // namespace qel
