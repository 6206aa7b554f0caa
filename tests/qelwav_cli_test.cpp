// The program as a user runs it: exit statuses, files written or left alone,
// and the messages for bad input.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

class QelwavTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  ProgramRun Qelwav(const std::string& args) {
    const std::string out = dir + "/stdout.txt";
    const std::string err = dir + "/stderr.txt";
    const int status = test::RunCommand("cd '" + dir + "' && '" QELWAV_PATH "' " + args + " >'" + out + "' 2>'" + err + "'");
    return {status, Slurp(out), Slurp(err)};
  }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    return dir + "/" + name;
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& name) const {
    struct stat st {};
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }

  std::string dir;
};

TEST_F(QelwavTest, RendersAModuleFileToTheNamedOutput) {
  Write("song.qek", WriteModule(test::SilentSpec(3)));
  const ProgramRun r = Qelwav("song.qek -o out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" Output file is ( out.wav )\n\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Slurp(dir + "/out.wav").size(), 44u + 3 * 5292 * 4);
  EXPECT_FALSE(Exists("output.wav"));
}

TEST_F(QelwavTest, BadInputIsRefusedAndNothingIsWritten) {
  std::vector<std::uint8_t> good = WriteModule(test::SilentSpec(3));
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
  Write("song.qek", WriteModule(test::SilentSpec(3)));
  const ProgramRun r = Qelwav("song.qek -o no/such/dir/out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qelwav: no/such/dir/out.wav: cannot create a file in no/such/dir/"), std::string::npos)
      << r.err;
}

TEST_F(QelwavTest, TrailingBytesWarnButRender) {
  std::vector<std::uint8_t> bytes = WriteModule(test::SilentSpec(1));
  bytes.push_back(0);
  Write("song.qek", bytes);
  const ProgramRun r = Qelwav("song.qek");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning: 1 byte after the last block"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("output.wav"));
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
