// The last steps of an encoded output before the renames: its tags, and for a
// pipe or device the copy of a file encoded whole into a scratch file first
// (a FLAC's header and an MP3's length frame are written last, at offsets a
// stream cannot go back to).
#pragma once

#include <string>
#include <vector>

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

}  // namespace qel
