// The last steps of an encoded output before the renames: its loudness, its
// tags, and for a pipe or device the copy of a file encoded whole into a
// scratch file first (a FLAC's header and an MP3's length frame are written
// last, at offsets a stream cannot go back to).
#pragma once

#include <string>
#include <vector>

#include "app/output_commit.h"
#include "platform/files.h"
#include "platform/loudness_meter.h"
#include "platform/sound_file.h"

namespace qel {

// Where a stream's scratch file is made: a name under $TMPDIR (or /tmp) with
// the container's extension, beside which OutputFile writes its temporary.
// The name itself is never written.
std::string ScratchTarget(Container container);

// Sends the whole file at `path` to `output`, in blocks.
bool CopyFileTo(const std::string& path, ByteOutput& output, std::string* error);

// Tags each finished file that has a temporary (a stream has none): `mix`
// with `loudness` when given, the stems without. Says which file failed in
// `failed`.
bool TagFinishedFiles(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths,
                      const OutputFile* mix, Container container, const SoundTags& tags, const Loudness* loudness,
                      std::string* failed, std::string* error);

// What an encoded output does between its last row and its rename.
struct EncodedFinish {
  OutputFile* scratch = nullptr;      // null: encoded straight into the output
  ByteOutput* final_bytes = nullptr;  // where a scratch file is copied
  LoudnessMeter* meter = nullptr;     // null: what was encoded is not measured
  bool replaygain = false;            // the mix tagged with the loudness measured
  bool decode_after = false;          // a lossy file measured by decoding it
  Container container = Container::kWav;
  const SoundTags* tags = nullptr;
  Loudness trial;  // --normalize's last lossy trial: a stream's figures
};

// The encoder's output as a main output: the meter's result, the scratch
// file tagged and copied, the output finished and, for a lossy file, decoded
// and measured before it takes its name; the tags on every file committed.
class EncodedOutput : public MainOutput {
 public:
  EncodedOutput(PlainOutput& target, OutputFile& file, const EncodedFinish& how)
      : target_(target), file_(file), how_(how) {}

  bool Finish(std::string* where, std::string* error) override;
  void Commit(std::vector<OutputFile*>* files, std::vector<std::string>* paths) const override {
    target_.Commit(files, paths);
  }
  bool BeforeRename(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths, std::string* where,
                    std::string* error) override;
  // The written file's loudness: a lossless file's as encoded, a lossy
  // one's as decoded (on a stream, the last trial's).
  const Loudness& after() const { return after_; }

 private:
  const Loudness* TaggedLoudness() const { return how_.replaygain ? &measured_ : nullptr; }

  PlainOutput& target_;
  OutputFile& file_;
  EncodedFinish how_;
  Loudness measured_;  // what the encoder was given
  Loudness after_;
};

}  // namespace qel
