// Where the row loop's WAV bytes go: a file, standard output, or nowhere
// when an encoder writes the output instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/renderer.h"
#include "platform/files.h"

namespace qel {

// An output file, written in order and its two size fields rewritten at the
// end.
class FileSink : public WavSink {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  bool Write(const void* data, std::size_t size, std::string* error) override { return file_.Write(data, size, error); }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override {
    return file_.WriteAt(offset, data, size, error);
  }

 private:
  OutputFile& file_;
};

// Standard output: the header carries its final sizes from the start, so
// nothing is ever written twice.
class StdoutSink : public WavSink {
 public:
  bool Write(const void* data, std::size_t size, std::string* error) override {
    if (std::fwrite(data, 1, size, stdout) == size) return true;
    *error = "write failed";
    return false;
  }
  bool WriteAt(std::uint64_t, const void*, std::size_t, std::string* error) override {
    *error = "cannot seek on standard output";
    return false;
  }
};

// A WavSink that keeps nothing: the row loop's own WAV bytes when the encoder
// writes the output.
class DiscardSink : public WavSink {
 public:
  bool Write(const void*, std::size_t, std::string*) override { return true; }
  bool WriteAt(std::uint64_t, const void*, std::size_t, std::string*) override { return true; }
};

}  // namespace qel
