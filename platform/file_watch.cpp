// inotify on the watched file's directory, or a status comparison.
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace qel {

FileWatch::~FileWatch() {
  if (notify_fd_ >= 0) close(notify_fd_);
}

FileWatch::Status FileWatch::StatusOf(const std::string& path) {
  struct stat s {};
  // A missing file yields the default status, so two checks without a file compare equal, while
  // its appearing or vanishing compares as a change.
  if (stat(path.c_str(), &s) != 0) return Status{};
  return Status{true, s.st_ino, s.st_size, static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec};
}

void FileWatch::Open(const std::string& path, Method method) {
  if (notify_fd_ >= 0) close(notify_fd_);
  notify_fd_ = -1;
  path_ = path;
  const std::size_t slash = path.rfind('/');
  // "song" gives ".", "/song" gives "/" and "/a/song" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  last_ = StatusOf(path);
  // Polling stays in force until the watch is in place, so each early return below leaves a
  // working fallback with its baseline in last_.
  method_ = Method::kPoll;
  if (method == Method::kPoll) return;
  notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd_ < 0) return;
  if (inotify_add_watch(notify_fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(notify_fd_);
    notify_fd_ = -1;
    return;
  }
  method_ = Method::kNotify;
}

bool FileWatch::Changed() {
  if (method_ == Method::kPoll) {
    const Status now = StatusOf(path_);
    const bool changed = !(now == last_);
    last_ = now;
    return changed;
  }
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The descriptor is non-blocking: once the queue is drained, read fails instead of waiting and
    // the loop ends.
    const ssize_t n = read(notify_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      // The directory's other files raise events too, so names are compared; the null padding
      // counted in len ends the string.
      if (event.len > 0 && name_ == name) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return changed;
}

}  // namespace qel
