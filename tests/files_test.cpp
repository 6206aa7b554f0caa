// Output targets and bounded input: what a write does to devices, FIFOs,
// sockets, symbolic links and the file it replaces, and what a read refuses.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tests/test_support.h"

namespace qel {
namespace {

using test::Slurp;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::TempDir(); }
  void TearDown() override { test::RunCommand("rm -rf '" + dir + "'"); }

  std::string Put(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  }

  // Every name in `sub` but . and ..
  std::vector<std::string> Names(const std::string& sub = "") const {
    std::vector<std::string> found;
    if (DIR* d = opendir((dir + "/" + sub).c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") found.push_back(name);
      }
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Writes `text` to `path` through an OutputFile, committed.
  static bool WriteThrough(const std::string& path, const std::string& text, std::string* error) {
    OutputFile file;
    return file.Open(path, error) && file.Write(text.data(), text.size(), error) && file.Commit(error);
  }

  std::string dir;
};

mode_t TypeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A FIFO and a listening socket are written through to their reader and stay
// what they were; nothing is created beside them and nothing can seek.
TEST_F(FilesTest, FifoAndSocketAreWrittenThroughAsStreams) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string from_fifo;
  std::thread fifo_reader([&] { from_fifo = Slurp(fifo); });

  const std::string socket_path = dir + "/sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string from_socket;
  std::thread socket_reader([&] {
    const int c = accept(listener, nullptr, nullptr);
    char buffer[256];
    for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) from_socket.append(buffer, static_cast<std::size_t>(n));
    close(c);
  });

  for (const std::string& path : {fifo, socket_path}) {
    SCOPED_TRACE(path);
    const mode_t type = TypeOf(path);
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    EXPECT_TRUE(file.is_stream());
    EXPECT_EQ(file.temporary_path(), "");
    EXPECT_TRUE(file.Write("RIFF", 4, &error)) << error;
    EXPECT_FALSE(file.WriteAt(0, "X", 1, &error));
    EXPECT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(TypeOf(path), type);
  }
  fifo_reader.join();
  socket_reader.join();
  close(listener);
  EXPECT_EQ(from_fifo, "RIFF");
  EXPECT_EQ(from_socket, "RIFF");
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "sock"}));
}

// /dev/full reports the full disk when the bytes go out; /dev/null takes
// them. Both stay devices (replacing them needs root, so this is where the
// danger lay).
TEST_F(FilesTest, DevicesStayDevices) {
  std::string error;
  EXPECT_FALSE(WriteThrough("/dev/full", "RIFF", &error));
  EXPECT_EQ(error, "write failed: No space left on device");
  EXPECT_TRUE(WriteThrough("/dev/null", "RIFF", &error)) << error;
  EXPECT_EQ(TypeOf("/dev/full"), S_IFCHR);
  EXPECT_EQ(TypeOf("/dev/null"), S_IFCHR);
}

// A link (or a chain of them, or one naming a file that does not exist yet)
// stays a link: the file it leads to is replaced, from a temporary made in
// that file's directory.
TEST_F(FilesTest, SymbolicLinksAreFollowedAndStayLinks) {
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/links").c_str(), 0755), 0);
  Put("real/old.wav", "old");
  ASSERT_EQ(symlink("../real/old.wav", (dir + "/links/one").c_str()), 0);
  ASSERT_EQ(symlink("one", (dir + "/links/two").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/real/new.wav").c_str(), (dir + "/links/dangling").c_str()), 0);
  struct Case {
    std::string link;
    std::string real;
  };
  const Case cases[] = {
      {"links/one", "real/old.wav"}, {"links/two", "real/old.wav"}, {"links/dangling", "real/new.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir + "/" + c.link, &error)) << error;
    const std::string temp = file.temporary_path();
    EXPECT_TRUE(SameFile(temp.substr(0, temp.rfind('/')), dir + "/real")) << temp;
    ASSERT_TRUE(file.Write(c.link.data(), c.link.size(), &error));
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(TypeOf(dir + "/" + c.link), S_IFLNK);
    EXPECT_EQ(Slurp(dir + "/" + c.real), c.link);
  }
  EXPECT_EQ(Names("real"), (std::vector<std::string>{"new.wav", "old.wav"}));
  EXPECT_EQ(Names("links"), (std::vector<std::string>{"dangling", "one", "two"}));
}

// The replacement has the replaced file's permission bits, special bits
// included, and, when running as root, its owner and group.
TEST_F(FilesTest, ReplacementKeepsModeAndOwner) {
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0755, 04750}) {
    SCOPED_TRACE(mode);
    const std::string path = Put("kept.wav", "old");
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);  // after chown, which clears the set-ID bits
    std::string error;
    ASSERT_TRUE(WriteThrough(path, "new", &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(Slurp(path), "new");
  }
  if (!root) GTEST_SKIP() << "the owner is kept only when running as root";
}

// A name of the longest length a directory entry allows still gets its
// temporary beside it.
TEST_F(FilesTest, LongestNameFits) {
  const std::string name(255, 'n');
  std::string error;
  ASSERT_TRUE(WriteThrough(dir + "/" + name, "new", &error)) << error;
  EXPECT_EQ(Names(), std::vector<std::string>{name});
}

// Several finished files take their names together; a failure among them
// stops the sequence, names the file and leaves the later targets alone.
TEST_F(FilesTest, ReplaceAllNamesTheFileThatFailed) {
  Put("a.wav", "old a");
  Put("c.wav", "old c");
  OutputFile a, b, c;
  std::string error;
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_TRUE(a.Open(dir + "/a.wav", &error) && a.Write("new a", 5, &error) && a.Finish(&error)) << error;
  ASSERT_TRUE(b.Open(dir + "/sub/b.wav", &error) && b.Write("new b", 5, &error) && b.Finish(&error)) << error;
  ASSERT_TRUE(c.Open(dir + "/c.wav", &error) && c.Write("new c", 5, &error) && c.Finish(&error)) << error;
  // A directory where b should go makes its rename fail.
  ASSERT_EQ(mkdir((dir + "/sub/b.wav").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/sub/b.wav/x").c_str(), 0755), 0);
  std::string failed;
  EXPECT_FALSE(ReplaceAll({&a, &b, &c}, {"a.wav", "sub/b.wav", "c.wav"}, &failed, &error));
  EXPECT_EQ(failed, "sub/b.wav");
  EXPECT_EQ(error.rfind("cannot replace the file: ", 0), 0u) << error;
  EXPECT_EQ(Slurp(dir + "/a.wav"), "new a");
  EXPECT_EQ(Slurp(dir + "/c.wav"), "old c");
  c.Discard();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.wav", "c.wav", "sub"}));
  EXPECT_EQ(Names("sub"), std::vector<std::string>{"b.wav"});
}

// Input: a FIFO is read like a file; an endless source is refused at the cap
// as too large, without taking more than the cap.
TEST_F(FilesTest, ReadsAreBounded) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "QEL module"; });
  std::vector<std::uint8_t> bytes;
  std::string error;
  bool too_large = false;
  ASSERT_TRUE(ReadWholeFile(fifo, &bytes, &error, &too_large)) << error;
  writer.join();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "QEL module");
  EXPECT_FALSE(too_large);

  EXPECT_FALSE(ReadWholeFile("/dev/zero", &bytes, &error, &too_large));
  EXPECT_TRUE(too_large);
  EXPECT_EQ(error, "cannot read: more than 256 MiB, far larger than any song module; refusing it");
  EXPECT_LE(bytes.size(), kMaxInputBytes);
}

// One file however it is reached: spellings, a hard link, a symbolic link.
TEST_F(FilesTest, SameFileComparesDeviceAndInode) {
  Put("song.qek", "a");
  Put("other.qek", "a");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(link((dir + "/song.qek").c_str(), (dir + "/hard.qek").c_str()), 0);
  ASSERT_EQ(symlink("song.qek", (dir + "/soft.qek").c_str()), 0);
  struct Case {
    std::string other;
    bool same;
  };
  const Case cases[] = {
      {dir + "/song.qek", true},      {dir + "/./sub/../song.qek", true}, {dir + "/hard.qek", true},
      {dir + "/soft.qek", true},      {dir + "/other.qek", false},        {dir + "/missing.qek", false},
      {dir + "/sub/song.qek", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(SameFile(dir + "/song.qek", c.other), c.same);
  }
}

}  // namespace
}  // namespace qel
