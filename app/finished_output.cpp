// Tags and stream copies of encoded outputs.
#include "app/finished_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/publish.h"
#include "platform/sound_tags.h"

namespace qel {

// Completes an encoded output in a fixed order: the meter's result is read first, because the tags
// may carry it; a scratch file, where one is used, is then finished, tagged and copied into the
// final bytes; only after that is the target finished. Files that have a temporary of their own
// are tagged later, in BeforeRename, by the same helper.
std::string ScratchTarget(Container container) {
  const char* dir = std::getenv("TMPDIR");
  const std::string base = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  return base + "/qelwav-stream" + ExtensionOf(container);
}

bool CopyFileTo(const std::string& path, ByteOutput& output, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read the encoded file back: " + std::string(std::strerror(errno));
    return false;
  }
  std::vector<char> block(1 << 16);
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file);
    if (got > 0 && !output.Write(block.data(), got, error)) {
      ok = false;
      break;
    }
    // A short read means the end or an error, and ferror tells them apart. A file of exactly
    // 65,536 bytes takes a second read of 0 bytes, which writes nothing.
    if (got < block.size()) {
      if (std::ferror(file) != 0) {
        *error = "cannot read the encoded file back: " + std::string(std::strerror(errno));
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool TagFinishedFiles(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths,
                      const OutputFile* mix, Container container, const SoundTags& tags, const Loudness* loudness,
                      std::string* failed, std::string* error) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& temporary = files[i]->temporary_path();
    if (temporary.empty()) continue;
    if (!TagSoundFile(temporary, container, tags, files[i] == mix ? loudness : nullptr, error)) {
      *failed = paths[i];
      return false;
    }
  }
  return true;
}

bool EncodedOutput::Finish(std::string* where, std::string* error) {
  *where = target_.name();
  if (how_.meter != nullptr && !how_.meter->Result(&measured_, error)) return false;
  if (how_.scratch != nullptr) {
    const bool copied = how_.scratch->Finish(error) &&
                        TagFinishedFiles({how_.scratch}, {target_.name()}, how_.scratch, how_.container, *how_.tags,
                                         TaggedLoudness(), where, error) &&
                        CopyFileTo(how_.scratch->temporary_path(), *how_.final_bytes, error);
    // Done after success as well as failure, since the scratch file has no use once copied.
    how_.scratch->Discard();
    if (!copied) return false;
  }
  if (!target_.Finish(where, error)) return false;
  after_ = IsLossy(how_.container) ? how_.trial : measured_;
  return !how_.decode_after || MeasureSoundFile(file_.temporary_path(), &after_, error);
}

bool EncodedOutput::BeforeRename(const std::vector<OutputFile*>& files, const std::vector<std::string>& paths,
                                 std::string* where, std::string* error) {
  // With a scratch file the mix got its loudness tag in Finish, so null is passed and no file here
  // matches as the mix.
  return TagFinishedFiles(files, paths, how_.scratch != nullptr ? nullptr : &file_, how_.container, *how_.tags,
                          TaggedLoudness(), where, error);
}

}  // namespace qel
