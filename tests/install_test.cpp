// The install target: both programs, a man page for each made from its help,
// and bash completion that offers their options.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace qel {
namespace {

TEST(InstallTest, ProgramsManPagesAndCompletion) {
  const std::string prefix = test::TempDir();
  ASSERT_EQ(test::RunCommand("cmake --install '" QEL_BINARY_DIR "' --prefix '" + prefix + "' >/dev/null"), 0);
  for (const char* file : {"bin/qelwav", "bin/qelsong", "share/bash-completion/completions/qelwav",
                           "share/bash-completion/completions/qelsong"}) {
    EXPECT_TRUE(test::PathExists(prefix + "/" + file)) << file;
  }
  const std::string page = test::Slurp(prefix + "/share/man/man1/qelwav.1");
  EXPECT_NE(page.find(".TH QELWAV"), std::string::npos);
  // A NAME line of its own, and the sections the help cannot give.
  EXPECT_NE(page.find("qelwav \\- render a song module to WAV"), std::string::npos);
  for (const char* section : {".SH EXAMPLES", ".SH KEYS", ".SH ENVIRONMENT", "TMPDIR"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  EXPECT_EQ(page.find("Excludes"), std::string::npos);
  EXPECT_NE(page.find("\\-\\-solo"), std::string::npos) << "the page is the program's own help";
  EXPECT_NE(test::Slurp(prefix + "/share/man/man1/qelsong.1").find("columns"), std::string::npos);

  struct Case {
    std::string words;  // the command line, the last word being completed
    std::string offered;
  };
  const Case cases[] = {
      {"qelwav --so", "--solo"},
      {"qelwav x.qek --format f", "flac"},
      {"qelwav --play --switch-at b", "bar beat"},
      {"qelsong co", "compile columns"},
      {"qelsong columns Uni", "UnisonSynth"},
      {"qelwav --pl", "--play"},
      {"qelwav --wa", "--watch"},
      {"qelwav --lo", "--loop"},
      {"qelwav --replay", "--replaygain"},
      {"qelwav --tail 2", ""},  // a value, not a file name
      {"qelsong decompile --pat", "--pattern-rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string script = prefix + "/script.sh";
    test::RunCommand("printf '%s\\n' 'PATH=\"" + prefix + "/bin:$PATH\"' 'source \"" + prefix +
                     "/share/bash-completion/completions/qelwav\"' 'COMP_WORDS=(" + c.words +
                     ")' 'COMP_CWORD=$((${#COMP_WORDS[@]} - 1))' '_${COMP_WORDS[0]}' 'echo \"${COMPREPLY[*]}\"' > '" +
                     script + "'");
    const test::ProgramRun r = test::RunProgram("/bin/bash", prefix, "'" + script + "'");
    EXPECT_EQ(r.out, c.offered + "\n") << r.err;
  }
  test::RunCommand("rm -rf '" + prefix + "'");
}

}  // namespace
}  // namespace qel
