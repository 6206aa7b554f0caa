// POSIX file handling for module input and WAV output.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qel {
namespace {

std::string Reason() { return std::strerror(errno); }

// The temporary paths of the open output files, for the signal handlers: a
// handler may only read what is complete, so each slot holds a path that was
// fully written before it was published, or null. The process's one table of
// this kind; 1,024 slots cover a stem per unit and the mix many times over.
constexpr int kSignalSlots = 1024;
std::atomic<char*> g_temporaries[kSignalSlots];

int Publish(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return -1;
  for (int i = 0; i < kSignalSlots; ++i) {
    char* expected = nullptr;
    if (g_temporaries[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void Withdraw(int slot) {
  if (slot < 0) return;
  std::free(g_temporaries[slot].exchange(nullptr));
}

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (auto& slot : g_temporaries) {
    const char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
  // Die of the signal itself, so the caller sees how the process ended.
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open: " + Reason();
    return false;
  }
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    *error = "cannot read: it is a directory";
    return false;
  }
  bytes->clear();
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool failed = std::ferror(f) != 0;
  const std::string reason = failed ? Reason() : "";
  std::fclose(f);
  if (failed) {
    *error = "cannot read: " + reason;
    return false;
  }
  return true;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = "cannot make a directory: a file of that name exists";
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    *error = "cannot make a directory: " + Reason();
    return false;
  }
  return true;
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& target, std::string* error) {
  Discard();
  target_ = target;
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    *error = "cannot write: the path names a directory";
    return false;
  }
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "cannot write: it is a directory";
    return false;
  }
  std::string pattern = dir + "." + base + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = "cannot create a file in " + (dir.empty() ? std::string("the working directory") : dir) + ": " + Reason();
    return false;
  }
  // mkstemp creates the file for the owner only; give it the permissions a
  // newly created file would have under the user's umask.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = "cannot write: " + Reason();
    close(fd);
    unlink(pattern.c_str());
    return false;
  }
  temp_path_ = pattern;
  signal_slot_ = Publish(temp_path_);
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string* error) {
  if (size == 0) return true;
  if (std::fwrite(data, 1, size, file_) != size) {
    *error = "write failed: " + Reason();
    return false;
  }
  return true;
}

bool OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) {
  const off_t end = ftello(file_);
  if (end < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    *error = "seek failed: " + Reason();
    return false;
  }
  if (!Write(data, size, error)) return false;
  if (fseeko(file_, end, SEEK_SET) != 0) {
    *error = "seek failed: " + Reason();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
    *error = "write failed: " + Reason();
    return false;
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) {
    *error = "write failed: " + Reason();
    Discard();
    return false;
  }
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    *error = "cannot replace the file: " + Reason();
    Discard();
    return false;
  }
  Withdraw(signal_slot_);
  signal_slot_ = -1;
  temp_path_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  Withdraw(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace qel
