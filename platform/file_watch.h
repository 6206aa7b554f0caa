// Notices when a file is saved: inotify on its directory, so editors that
// save by renaming a new file over the old one are seen too, or, where
// inotify is unavailable, a comparison of the file's status on every check.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qel {

class FileWatch {
 public:
  enum class Method { kNotify, kPoll };

  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching `path` with inotify, or by polling when `method` asks for
  // it or inotify cannot be set up.
  void Open(const std::string& path, Method method = Method::kNotify);
  // True when the file was written (and closed) or replaced since the
  // last call (or Open). Never blocks.
  bool Changed();
  Method method() const { return method_; }

 private:
  struct Status {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    bool operator==(const Status&) const = default;
  };
  static Status StatusOf(const std::string& path);

  std::string path_;
  std::string name_;  // the file's name within its directory
  Method method_ = Method::kPoll;
  int notify_fd_ = -1;
  Status last_;
};

}  // namespace qel
