// POSIX file handling for module input and WAV output.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {
namespace {

std::string Reason() { return std::strerror(errno); }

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
}

}  // namespace qel
