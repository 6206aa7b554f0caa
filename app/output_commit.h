// Finishing and committing a render's outputs: every file is completed
// before any takes its name, then all of them are renamed in one sequence
// with the interrupting signals held (ReplaceAll), so an existing file at a
// target is never touched by a failed or interrupted render. The main output
// (the row loop's WAV or an encoded file) and the stems of either kind go
// through the same steps.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace qel {

// Files a render writes beside its main output (the stems): Finish keeps the
// ones worth keeping, Commit hands them over to be renamed with it.
class FinishedFiles {
 public:
  virtual ~FinishedFiles() = default;
  // Completes every file that is kept and removes the others; a failure
  // names its file in failed_path().
  virtual bool Finish(std::string* error) = 0;
  // Appends the kept files and their paths, in the order Finish kept them.
  void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const;
  // The kept files' paths.
  const std::vector<std::string>& written() const { return written_; }
  // The file a failure happened in; empty when it happened elsewhere.
  const std::string& failed_path() const { return failed_path_; }

 protected:
  void Keep(const std::string& path, OutputFile* file);
  std::string failed_path_;

 private:
  std::vector<std::string> written_;
  std::vector<OutputFile*> finished_;  // the files of written_, in its order
};

// The main output as the commit sequence sees it.
class MainOutput {
 public:
  virtual ~MainOutput() = default;
  // Completes the output once every row is in; a failure says where.
  virtual bool Finish(std::string* where, std::string* error) = 0;
  // Appends the output's file to those renamed, unless it has none.
  virtual void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const = 0;
  // The last step before the renames, over every file committed.
  virtual bool BeforeRename(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths,
                            std::string* where, std::string* error) = 0;
};

// A file at `path`, or standard output (`path` "-"), written as it stands:
// the row loop's WAV, or the bytes an encoder gave it.
class PlainOutput : public MainOutput {
 public:
  PlainOutput(OutputFile& file, const std::string& path) : file_(file), path_(path) {}
  bool to_stdout() const { return path_ == "-"; }
  // The output as messages name it: its path, or "standard output".
  std::string name() const { return to_stdout() ? "standard output" : path_; }

  bool Finish(std::string* where, std::string* error) override;
  void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const override;
  bool BeforeRename(const std::vector<OutputFile*>&, const std::vector<std::string>&, std::string*,
                    std::string*) override {
    return true;
  }

 private:
  OutputFile& file_;
  std::string path_;
};

// The one sequence: the stems (null: none) finished, a failure said at its
// stem or else at `stems_dir`; then the main output; then its last step and
// every kept file renamed at once.
bool FinishAndCommit(MainOutput& main, FinishedFiles* stems, const std::string& stems_dir, std::string* where,
                     std::string* error);

}  // namespace qel
