// The one finish-and-commit sequence of a render's outputs.
#include "app/output_commit.h"

#include <cstdio>

namespace qel {

// Gathers the outputs' files and paths into two parallel lists, where equal indexes belong
// together, and hands both to ReplaceAll in one call. Whatever adds to one list must add to the
// other. Finish has to run before Commit, since the stems' lists hold only what was kept by then.
void FinishedFiles::Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const {
  files->insert(files->end(), finished_.begin(), finished_.end());
  paths->insert(paths->end(), written_.begin(), written_.end());
}

void FinishedFiles::Keep(const std::string& path, OutputFile* file) {
  written_.push_back(path);
  finished_.push_back(file);
}

bool PlainOutput::Finish(std::string* where, std::string* error) {
  *where = name();
  if (!to_stdout()) return file_.Finish(error);
  // Writes to stdout are buffered, so a failed one may show only at this flush.
  if (std::fflush(stdout) == 0) return true;
  *error = "write failed";
  return false;
}

void PlainOutput::Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const {
  if (to_stdout()) return;
  files->push_back(&file_);
  paths->push_back(path_);
}

bool FinishAndCommit(MainOutput& main, FinishedFiles* stems, const std::string& stems_dir, std::string* where,
                     std::string* error) {
  if (stems != nullptr && !stems->Finish(error)) {
    *where = stems->failed_path().empty() ? stems_dir : stems->failed_path();
    return false;
  }
  if (!main.Finish(where, error)) return false;
  std::vector<OutputFile*> files;
  std::vector<std::string> paths;
  main.Commit(&files, &paths);
  if (stems != nullptr) stems->Commit(&files, &paths);
  // The && keeps every rename from happening when BeforeRename fails.
  return main.BeforeRename(files, paths, where, error) && ReplaceAll(files, paths, where, error);
}

}  // namespace qel
