// File access for the programs: reading a module within a bound, and writing
// an output that replaces its target only once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel {

// The most bytes ReadWholeFile takes: far above any real module (the built-in
// song is 650 KB), low enough that /dev/zero or a runaway pipe is refused
// instead of exhausting memory.
inline constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

// Reads a whole file, or standard input for "-" (a pipe or FIFO is fine; a
// terminal is refused), up to kMaxInputBytes. On failure returns false and
// says why in `error`; sets `refused` (when given) if the input was refused
// for what it is, too large or a terminal, rather than failing to be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
                   bool* refused = nullptr);

// ReadWholeFile for a path that must hold a regular file (a song being
// watched): a FIFO, device or socket there is refused at once, never waited
// on or read.
bool ReadRegularFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// True when both paths exist and name one file (the same device and inode,
// after following symbolic links), however they are spelled. "-" names
// standard input.
bool SameFile(const std::string& a, const std::string& b);

// True when writing `a` and writing `b` would replace one file: SameFile, or,
// for files that do not exist yet, the same name in the same directory (the
// directories compared by device and inode, symbolic links followed).
bool SameTarget(const std::string& a, const std::string& b);

// Creates the directory `path` (one level) unless a directory is already
// there. On failure returns false and says why in `error`.
bool MakeDirectory(const std::string& path, std::string* error);

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF and SIGPOLL (every signal that
// ends a process by default and is not a fault of its own) that remove every
// temporary file an OutputFile still holds and then let the signal end the
// process as it would have without them. A signal that was ignored when the
// process started stays ignored (nohup, a shell's background job). SIGXFSZ is
// ignored, so a write past the file size limit fails like a full disk instead
// of killing the process.
void RemoveTemporariesOnSignals();

// Makes running out of memory (a legal module can ask for a great deal) end
// the process at once with "PROGRAM: out of memory" on standard error and
// status 1, after removing every temporary file an OutputFile holds: no
// abort, and nothing half-written left behind. That holds for `new`, for an
// allocator that throws without asking `new` (the thread library's), and for
// a thread that cannot be created; any other exception no one catches ends
// the process the same way with its own text. A library that goes on after a
// failed malloc faults: a fault (SIGSEGV, SIGBUS) at a moment when memory is
// out ends as out of memory too; any other fault removes the temporaries and
// ends the process by its signal, as it would have.
void EndOnOutOfMemory(const char* program);

// True when memory is out right now: a mapping of 1 MiB fails. A library
// that reports a failure of its own without saying why (an encoder that could
// not start) may have run out; the program then calls EndOutOfMemory.
bool MemoryIsOut();

[[noreturn]] void EndOutOfMemory();

// Ends the process for the exception being handled, as an uncaught one ends
// it: memory or threads running out as EndOutOfMemory does, anything else
// said in one line with status 1, the temporaries removed either way. For a
// program's last catch.
[[noreturn]] void EndOnException();

// An output target. A regular file (or a path where none exists yet) is
// written beside the file it finally names under a short temporary name and
// renamed onto it by Commit, so a failed or interrupted run never leaves a
// half-written file and never touches an existing one; a symbolic link is
// followed, so the link stays a link and its target is replaced, keeping its
// mode (and owner, when running as root). A device, FIFO or socket is written
// through as a stream: nothing is created or renamed, and nothing can seek.
// Destroying an uncommitted file removes the temporary.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& target, std::string* error);
  bool Write(const void* data, std::size_t size, std::string* error);
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error);
  // The two halves of Commit, for committing several files as one step:
  // Finish flushes, syncs and closes (a stream's write errors show here);
  // Replace renames the complete temporary onto the target.
  bool Finish(std::string* error);
  bool Replace(std::string* error);
  bool Commit(std::string* error) { return Finish(error) && Replace(error); }
  // Closes and removes the temporary file; the target stays as it was. The
  // temporary is found through its directory as it was opened, so it goes
  // even when that directory was moved meanwhile.
  void Discard();
  // False, saying why, when the temporary is no longer where Replace would
  // rename it from: its directory was moved or removed during the render.
  bool InPlace(std::string* error) const;

  // True when the target is a device, FIFO or socket: the sizes must be known
  // before the first byte, since nothing can be rewritten.
  bool is_stream() const { return stream_; }
  const std::string& temporary_path() const { return temp_path_; }

 private:
  void CloseDirectory();

  std::FILE* file_ = nullptr;
  bool stream_ = false;
  std::string target_;  // with symbolic links followed
  std::string temp_path_;
  int dir_fd_ = -1;        // the temporary's directory, for Discard and InPlace
  dev_t temp_device_ = 0;  // the temporary's identity, for InPlace
  ino_t temp_inode_ = 0;
  mode_t mode_ = 0;       // the permissions the target ends with
  int signal_slot_ = -1;  // where the signal handlers find the temporary path
};

// Renames each finished file onto its target in one tight sequence, with the
// interrupting signals held back until the last rename, so an interrupt never
// splits the set. First every temporary is checked to be in place; if one is
// not (its directory was moved or removed), every file is discarded and no
// target is touched. Stops at the first failure (which only the file system
// can cause at this point) and says which file in `failed`.
bool ReplaceAll(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths, std::string* failed,
                std::string* error);

}  // namespace qel
