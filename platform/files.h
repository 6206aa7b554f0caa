// File access for the programs: reading a module and writing an output file
// that appears at its path only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel {

// Reads a whole file. On failure returns false and says why in `error`.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// Creates the directory `path` (one level) unless a directory is already
// there. On failure returns false and says why in `error`.
bool MakeDirectory(const std::string& path, std::string* error);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every
// temporary file an OutputFile still holds and then let the signal end the
// process as it would have without them. SIGXFSZ is ignored, so a write past
// the file size limit fails like a full disk instead of killing the process.
void RemoveTemporariesOnSignals();

// An output file written beside its target under a temporary name and renamed
// onto the target by Commit, so a failed or interrupted run never leaves a
// half-written file and never touches an existing one. Destroying an
// uncommitted file removes the temporary.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& target, std::string* error);
  bool Write(const void* data, std::size_t size, std::string* error);
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error);
  // Flushes, closes and renames onto the target.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the target stays as it was.
  void Discard();

  const std::string& temporary_path() const { return temp_path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temp_path_;
  int signal_slot_ = -1;  // where the signal handlers find the temporary path
};

}  // namespace qel
