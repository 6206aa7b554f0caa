// The one finish-and-commit sequence: every file complete before any takes
// its name, a failure said where it happened with no target touched, and the
// main output's last step seeing every file before the renames.
#include "app/output_commit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/test_support.h"

namespace qel {
namespace {

// Stems as the sequence sees them: each opened, written and, unless told to
// fail, finished and kept; a failure names its stem or, like a directory
// that failed, none.
class TestStems : public FinishedFiles {
 public:
  // The stems are opened and written here but left unfinished, the state in which FinishAndCommit
  // receives them. The checks are EXPECT because the ASSERT macros return from the function, which
  // a constructor does not allow.
  TestStems(const std::string& dir, int count) {
    for (int i = 0; i < count; ++i) {
      paths_.push_back(dir + "/stem" + std::to_string(i) + ".wav");
      files_.push_back(std::make_unique<OutputFile>());
      std::string error;
      EXPECT_TRUE(files_.back()->Open(paths_.back(), &error)) << error;
      EXPECT_TRUE(files_.back()->Write("stem", 4, &error)) << error;
    }
  }
  // Stops at the first failure: with fail_at 1, stem 0 is already finished and kept while stem 1
  // is neither. That half-done state is what the failure test needs.
  bool Finish(std::string* error) override {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (static_cast<int>(i) == fail_at) {
        *error = "disk full";
        // Left unset, the failure has no file of its own, and the test then expects the directory
        // to be reported.
        if (names_failure) failed_path_ = paths_[i];
        return false;
      }
      if (!files_[i]->Finish(error)) return false;
      // Passes a raw pointer; this object owns the file, so it must outlive the commit.
      Keep(paths_[i], files_[i].get());
    }
    return true;
  }

  int fail_at = -1;  // -1: none fails
  bool names_failure = true;

 private:
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// A main output over PlainOutput that records what its last step saw and can
// fail either step.
class TestMain : public MainOutput {
 public:
  TestMain(OutputFile& file, const std::string& path) : plain_(file, path) {}
  bool Finish(std::string* where, std::string* error) override {
    // Set before the failure branch, so it tells whether the sequence reached the main output, not
    // whether finishing worked.
    finished = true;
    if (!fail_finish) return plain_.Finish(where, error);
    *where = plain_.name();
    *error = "write failed";
    return false;
  }
  void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const override {
    plain_.Commit(files, paths);
  }
  // Records the target paths and looks for any that already exist. It returns true so that the
  // renames go ahead.
  bool BeforeRename(const std::vector<OutputFile*>&, const std::vector<std::string>& paths, std::string*,
                    std::string*) override {
    seen = paths;
    // Meaningful just where the targets did not exist beforehand, as in the first test; an old
    // file would set it too.
    for (const std::string& path : paths) any_named_early = any_named_early || test::PathExists(path);
    return true;
  }

  bool fail_finish = false;
  bool finished = false;
  std::vector<std::string> seen;
  bool any_named_early = false;

 private:
  PlainOutput plain_;
};

class OutputCommitTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  // Runs even when an ASSERT leaves the test early, so the directory is removed either way.
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }
  std::string dir;
};

TEST_F(OutputCommitTest, EveryFileFinishedBeforeAnyTakesItsName) {
  const std::string mix = dir + "/mix.wav";
  OutputFile file;
  std::string error;
  ASSERT_TRUE(file.Open(mix, &error)) << error;
  ASSERT_TRUE(file.Write("mix", 3, &error)) << error;
  TestMain main(file, mix);
  TestStems stems(dir, 2);
  std::string where;
  ASSERT_TRUE(FinishAndCommit(main, &stems, dir, &where, &error)) << where << ": " << error;
  // The main output comes first in the list, although the stems are finished before it.
  EXPECT_EQ(main.seen, (std::vector<std::string>{mix, dir + "/stem0.wav", dir + "/stem1.wav"}));
  EXPECT_FALSE(main.any_named_early);
  EXPECT_EQ(test::Slurp(mix), "mix");
  EXPECT_EQ(test::Slurp(dir + "/stem1.wav"), "stem");
}

TEST_F(OutputCommitTest, AFailureIsSaidWhereItHappenedAndTouchesNoTarget) {
  struct Case {
    const char* name;
    int stem_fails_at;
    bool stem_names_failure;
    bool main_fails;
    const char* where;  // under the directory; "" the directory itself
    // False for both stem rows: a failing stem ends the sequence before the main output's Finish
    // is called.
    bool main_finished;
  };
  const Case kCases[] = {
      {"a stem", 1, true, false, "/stem1.wav", false},
      {"the stems' directory", 0, false, false, "", false},
      {"the main output", -1, true, true, "/mix.wav", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string mix = dir + "/mix.wav";
    // Old contents are written anew for each row, to show that a failure leaves them alone.
    // stem1.wav is not created, so its absence afterwards shows that no new name appeared either.
    std::ofstream(mix) << "old";
    std::ofstream(dir + "/stem0.wav") << "old";
    {
      // The files live in an inner block, so they are destroyed before the directory is inspected
      // and the checks below also cover what their destructors do.
      OutputFile file;
      std::string error;
      ASSERT_TRUE(file.Open(mix, &error)) << error;
      TestMain main(file, mix);
      main.fail_finish = c.main_fails;
      TestStems stems(dir, 2);
      stems.fail_at = c.stem_fails_at;
      stems.names_failure = c.stem_names_failure;
      std::string where;
      EXPECT_FALSE(FinishAndCommit(main, &stems, dir, &where, &error));
      EXPECT_EQ(where, dir + c.where);
      EXPECT_EQ(main.finished, c.main_finished);
      // An empty list means the sequence stopped before the step that precedes the renames.
      EXPECT_TRUE(main.seen.empty());
    }
    EXPECT_EQ(test::Slurp(mix), "old");
    EXPECT_EQ(test::Slurp(dir + "/stem0.wav"), "old");
    EXPECT_FALSE(test::PathExists(dir + "/stem1.wav"));
  }
}

TEST_F(OutputCommitTest, StandardOutputIsFinishedButHasNoFileToRename) {
  // Never opened: with the path "-" the main output must finish without needing this file. There
  // are no stems and no directory here either.
  OutputFile unused;
  TestMain main(unused, "-");
  std::string where;
  std::string error;
  ASSERT_TRUE(FinishAndCommit(main, nullptr, "", &where, &error)) << where << ": " << error;
  EXPECT_TRUE(main.finished);
  EXPECT_TRUE(main.seen.empty());
  // The place is filled in on success as well, not just after a failure.
  EXPECT_EQ(where, "standard output");
}

}  // namespace
}  // namespace qel
