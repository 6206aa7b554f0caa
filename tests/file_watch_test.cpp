// Noticing a saved file, by inotify and by polling.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/test_support.h"

namespace qel {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FileWatch, SeesWritesAndRenamesOfTheFileOnly) {
  for (const FileWatch::Method method : {FileWatch::Method::kNotify, FileWatch::Method::kPoll}) {
    SCOPED_TRACE(method == FileWatch::Method::kNotify ? "inotify" : "poll");
    const std::string dir = test::TempDir();
    const std::string path = dir + "/song.toml";
    Write(path, "a");
    FileWatch watch;
    watch.Open(path, method);
    EXPECT_EQ(watch.method(), method);
    EXPECT_FALSE(watch.Changed());

    Write(dir + "/other.toml", "x");  // a neighbour
    EXPECT_FALSE(watch.Changed());

    Write(path, "bb");  // in place
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());

    Write(dir + "/song.toml.new", "ccc");  // an editor's save: a new file renamed over it
    ASSERT_EQ(std::rename((dir + "/song.toml.new").c_str(), path.c_str()), 0);
    EXPECT_TRUE(watch.Changed());
    EXPECT_FALSE(watch.Changed());
    test::RunCommand("rm -rf '" + dir + "'");
  }
}

}  // namespace
}  // namespace qel
