// POSIX file handling for module input and WAV output.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace qel {
namespace {

// Every signal whose default action ends the process, apart from those that
// report a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS; EndOnOutOfMemory looks at the first two). SIGXFSZ
// is ignored instead: a write past the size limit then fails like a full disk.
constexpr int kInterruptSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGXCPU,
                                     SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL};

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

void RemoveTemporaries() {
  for (auto& slot : g_temporaries) {
    const char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
}

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  RemoveTemporaries();
  // Die of the signal itself, so the caller sees how the process ended.
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The message EndOnOutOfMemory's handler writes, composed beforehand: the
// handler runs where no memory is left.
char g_out_of_memory[128];

[[noreturn]] void OutOfMemory() {
  // Threads may run out together: the first one says it, once; the others
  // wait for the end.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) {
    for (;;) pause();
  }
  RemoveTemporaries();
  const ssize_t ignored = write(STDERR_FILENO, g_out_of_memory, std::strlen(g_out_of_memory));
  (void)ignored;
  _exit(1);
}

// The reasons the system gives when memory or threads run out, as libraries
// put them in the text of what they throw; composed beforehand, like the
// message.
char g_no_memory_reason[64];
char g_no_thread_reason[64];

bool SaysResourcesRanOut(const char* what) {
  return std::strstr(what, g_no_memory_reason) != nullptr || std::strstr(what, g_no_thread_reason) != nullptr;
}

// An exception no one catches: thrown by an allocator that does not call the
// new handler (the thread library's own), or by a thread that could not be
// created, often on a thread of the thread library's. Memory or threads
// running out end the process as OutOfMemory does; anything else is said in
// one line and ends it with status 1, the temporaries removed either way.
[[noreturn]] void EndOnUncaught() {
  const char* what = "an unexpected exception";
  try {
    if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (const std::system_error& e) {
    const std::error_code code = e.code();
    if (code == std::errc::not_enough_memory || code == std::errc::resource_unavailable_try_again) OutOfMemory();
    what = e.what();
  } catch (const std::exception& e) {
    if (SaysResourcesRanOut(e.what())) OutOfMemory();
    what = e.what();
  } catch (...) {
  }
  RemoveTemporaries();
  const std::size_t program = std::strlen(g_out_of_memory) - std::strlen(": out of memory\n");
  const ssize_t a = write(STDERR_FILENO, g_out_of_memory, program);
  const ssize_t b = write(STDERR_FILENO, ": ", 2);
  const ssize_t c = write(STDERR_FILENO, what, std::strlen(what));
  const ssize_t d = write(STDERR_FILENO, "\n", 1);
  (void)a, (void)b, (void)c, (void)d;
  _exit(1);
}

// A system call only, so a signal handler may use it.
bool ProbeFails() {
  constexpr std::size_t kProbeBytes = std::size_t{1} << 20;
  void* probe = mmap(nullptr, kProbeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return true;
  munmap(probe, kProbeBytes);
  return false;
}

// A fault: a library that does not check what malloc gives (an MP3 encoder)
// goes on with a null pointer. If memory is out right now, a small mapping
// fails too, and the fault ends the process as running out of memory does.
// Otherwise it is a fault of its own: the temporaries go, and the fault
// happens again on return, this time ending the process by its signal.
extern "C" void OnFault(int) {
  if (ProbeFails()) OutOfMemory();
  RemoveTemporaries();
}

// Blocks an input of unknown size gathers in before they are joined.
constexpr std::size_t kReadBlockBytes = std::size_t{1} << 20;

std::string TooLarge() {
  return "cannot read: more than " + std::to_string(kMaxInputBytes >> 20) +
         " MiB, far larger than any song module; refusing it";
}

// Joins the blocks into `bytes`, freeing each once copied, so the sound of the
// input is held about once, not twice.
void JoinBlocks(std::vector<std::vector<std::uint8_t>>* blocks, std::size_t total, std::vector<std::uint8_t>* bytes) {
  bytes->reserve(total);
  for (std::vector<std::uint8_t>& block : *blocks) {
    bytes->insert(bytes->end(), block.begin(), block.end());
    std::vector<std::uint8_t>().swap(block);
  }
}

// Reads everything `fd` gives, refusing more than kMaxInputBytes. With a size
// (a regular file) the bytes go straight into place; without one (a pipe) they
// gather in blocks of 1 MiB joined at the end, since a vector doubling as it
// grows would hold half as much again as the bound when refusing an input
// that runs on.
bool ReadAll(int fd, std::size_t size_hint, std::vector<std::uint8_t>* bytes, std::string* error, bool* refused) {
  bytes->clear();
  const bool sized = size_hint > 0 && size_hint <= kMaxInputBytes;
  if (sized) bytes->reserve(size_hint);
  std::vector<std::vector<std::uint8_t>> blocks;
  std::size_t total = 0;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read: " + Reason();
      return false;
    }
    const auto n = static_cast<std::size_t>(got);
    if (total + n > kMaxInputBytes) {
      *error = TooLarge();
      if (refused != nullptr) *refused = true;
      return false;
    }
    total += n;
    if (sized) {
      bytes->insert(bytes->end(), chunk, chunk + n);
      continue;
    }
    if (blocks.empty() || blocks.back().size() + n > kReadBlockBytes) {
      blocks.emplace_back();
      blocks.back().reserve(kReadBlockBytes);
    }
    blocks.back().insert(blocks.back().end(), chunk, chunk + n);
  }
  if (!sized) JoinBlocks(&blocks, total, bytes);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Follows symbolic links at `path` (the last component only, as many as the
// system would) to the path of the file a write should replace. A dangling
// link resolves to the path it names, so the file is created there.
bool FollowLinks(const std::string& path, std::string* resolved, std::string* error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = current;
      return true;
    }
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      *error = "cannot follow the symbolic link: " + (n < 0 ? Reason() : std::string("it changed while being read"));
      return false;
    }
    const std::string to(link.data(), static_cast<std::size_t>(n));
    current = to.front() == '/' ? to : DirectoryOf(current) + to;
  }
  *error = "cannot follow the symbolic link: too many levels";
  return false;
}

// A stream target's descriptor: a device or FIFO opened for writing, or a
// connection to a listening local socket.
int OpenStream(const std::string& path, const struct stat& st) {
  if (!S_ISSOCK(st.st_mode)) return open(path.c_str(), O_WRONLY | O_CLOEXEC);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error, bool* refused) {
  if (path == "-") {
    // Someone at a terminal typing a binary module is not what was meant.
    if (isatty(STDIN_FILENO)) {
      *error = "is a terminal; refusing to read a module from it (pipe or redirect one in: < FILE)";
      if (refused != nullptr) *refused = true;
      return false;
    }
    return ReadAll(STDIN_FILENO, 0, bytes, error, refused);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open: " + Reason();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    *error = "cannot read: it is a directory";
    return false;
  }
  const bool read = ReadAll(fd, S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0, bytes, error, refused);
  close(fd);
  return read;
}

bool ReadRegularFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; with it, the
  // open returns at once and the file's kind can be checked first.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open: " + Reason();
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = std::string("cannot read: it is ") +
             (S_ISFIFO(st.st_mode)                         ? "a FIFO"
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
              : S_ISDIR(st.st_mode)                        ? "a directory"
              : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                           : "not a regular file") +
             ", not a song file";
    return false;
  }
  const bool read = ReadAll(fd, static_cast<std::size_t>(st.st_size), bytes, error, nullptr);
  close(fd);
  return read;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool found_a = a == "-" ? fstat(STDIN_FILENO, &sa) == 0 : stat(a.c_str(), &sa) == 0;
  const bool found_b = b == "-" ? fstat(STDIN_FILENO, &sb) == 0 : stat(b.c_str(), &sb) == 0;
  return found_a && found_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameTarget(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  std::string resolved_a;
  std::string resolved_b;
  std::string ignored;
  if (!FollowLinks(a, &resolved_a, &ignored) || !FollowLinks(b, &resolved_b, &ignored)) return false;
  const std::string dir_a = DirectoryOf(resolved_a);
  const std::string dir_b = DirectoryOf(resolved_b);
  if (resolved_a.substr(dir_a.size()) != resolved_b.substr(dir_b.size())) return false;
  struct stat sa {};
  struct stat sb {};
  return stat(dir_a.empty() ? "." : dir_a.c_str(), &sa) == 0 && stat(dir_b.empty() ? "." : dir_b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
  for (const int s : kInterruptSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kInterruptSignals) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

void EndOnOutOfMemory(const char* program) {
  std::snprintf(g_out_of_memory, sizeof g_out_of_memory, "%s: out of memory\n", program);
  std::snprintf(g_no_memory_reason, sizeof g_no_memory_reason, "%s", std::strerror(ENOMEM));
  std::snprintf(g_no_thread_reason, sizeof g_no_thread_reason, "%s", std::strerror(EAGAIN));
  std::set_new_handler(OutOfMemory);
  std::set_terminate(EndOnUncaught);
  struct sigaction fault {};
  fault.sa_handler = OnFault;
  fault.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&fault.sa_mask);
  for (const int s : {SIGSEGV, SIGBUS}) sigaction(s, &fault, nullptr);
}

void EndOutOfMemory() { OutOfMemory(); }

void EndOnException() { EndOnUncaught(); }

bool MemoryIsOut() { return ProbeFails(); }

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& target, std::string* error) {
  Discard();
  stream_ = false;
  if (!FollowLinks(target, &target_, error)) return false;
  const std::string dir = DirectoryOf(target_);
  if (target_.size() == dir.size()) {
    *error = "cannot write: the path names a directory";
    return false;
  }
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *error = "cannot write: it is a directory";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = OpenStream(target_, st);
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      *error = "cannot write: " + Reason();
      if (fd >= 0) close(fd);
      return false;
    }
    stream_ = true;
    return true;
  }
  // A short fixed name, so a target name of the longest length a directory
  // entry can have still leaves room for its temporary.
  std::string pattern = dir + ".qel-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = "cannot create a file in " + (dir.empty() ? std::string("the working directory") : dir) + ": " + Reason();
    return false;
  }
  if (exists) {
    // The replacement keeps what the replaced file had. The owner goes first:
    // changing it clears the set-user-ID and set-group-ID bits (and so does
    // writing, so Finish sets the mode once more).
    if (geteuid() == 0) (void)fchown(fd, st.st_uid, st.st_gid);
    mode_ = st.st_mode & 07777;
  } else {
    // mkstemp creates the file for the owner only; give it the permissions a
    // newly created file would have under the user's umask.
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  fchmod(fd, mode_);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = "cannot write: " + Reason();
    close(fd);
    unlink(pattern.c_str());
    return false;
  }
  temp_path_ = pattern;
  struct stat temp {};
  if (fstat(fd, &temp) == 0) {
    temp_device_ = temp.st_dev;
    temp_inode_ = temp.st_ino;
  }
  dir_fd_ = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
  if (stream_) {
    *error = "cannot seek on a device, FIFO or socket";
    return false;
  }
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

bool OutputFile::Finish(std::string* error) {
  if (file_ == nullptr) return true;
  // A stream has nothing to sync (a pipe refuses fsync); its last bytes are
  // out once the buffer is flushed.
  if (std::fflush(file_) != 0 || (!stream_ && (fchmod(fileno(file_), mode_) != 0 || fsync(fileno(file_)) != 0))) {
    *error = "write failed: " + Reason();
    Discard();
    return false;
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) {
    *error = "write failed: " + Reason();
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Replace(std::string* error) {
  if (temp_path_.empty()) return true;
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    *error = "cannot replace the file: " + Reason();
    Discard();
    return false;
  }
  Withdraw(signal_slot_);
  signal_slot_ = -1;
  temp_path_.clear();
  CloseDirectory();
  return true;
}

bool OutputFile::InPlace(std::string* error) const {
  if (temp_path_.empty()) return true;
  struct stat st {};
  if (stat(temp_path_.c_str(), &st) == 0 && st.st_dev == temp_device_ && st.st_ino == temp_inode_) return true;
  *error = "cannot replace the file: its directory was moved or removed during the render";
  return false;
}

void OutputFile::CloseDirectory() {
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
}

void OutputFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    if (dir_fd_ >= 0) {
      unlinkat(dir_fd_, temp_path_.c_str() + DirectoryOf(temp_path_).size(), 0);
    } else {
      unlink(temp_path_.c_str());
    }
    temp_path_.clear();
  }
  CloseDirectory();
  Withdraw(signal_slot_);
  signal_slot_ = -1;
}

bool ReplaceAll(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths, std::string* failed,
                std::string* error) {
  sigset_t interrupts;
  sigset_t before;
  sigemptyset(&interrupts);
  for (const int s : kInterruptSignals) sigaddset(&interrupts, s);
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  bool replaced = true;
  for (std::size_t i = 0; i < files.size() && replaced; ++i) {
    replaced = files[i]->InPlace(error);
    if (!replaced) *failed = paths[i];
  }
  if (!replaced) {
    for (OutputFile* file : files) file->Discard();
  }
  for (std::size_t i = 0; i < files.size() && replaced; ++i) {
    replaced = files[i]->Replace(error);
    if (!replaced) *failed = paths[i];
  }
  // A signal that came in meanwhile is delivered here, with every temporary
  // already renamed or removed.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return replaced;
}

}  // namespace qel
