// TagLib over the finished files.
#include "platform/sound_tags.h"

#include <fcntl.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dsp/exact_math.h"

namespace qel {
namespace {

// ReplayGain 2.0's reference loudness, and Opus's (EBU R128's).
constexpr double kReplayGainReferenceLufs = -18.0;
constexpr double kR128ReferenceLufs = -23.0;

// Each text field and the key TagLib's property maps give it in every
// container (TRACKNUMBER is TRCK in ID3v2, DATE is TDRC).
struct PropertyKey {
  std::string SoundTags::*text;
  const char* key;
};
constexpr PropertyKey kPropertyKeys[] = {
    {&SoundTags::title, "TITLE"},     {&SoundTags::artist, "ARTIST"},     {&SoundTags::album, "ALBUM"},
    {&SoundTags::date, "DATE"},       {&SoundTags::track, "TRACKNUMBER"}, {&SoundTags::genre, "GENRE"},
    {&SoundTags::comment, "COMMENT"},
};

TagLib::String Utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TagLib::PropertyMap Properties(const SoundTags& tags, const Loudness* loudness, Container container) {
  TagLib::PropertyMap map;
  for (const PropertyKey& p : kPropertyKeys) {
    const std::string& text = tags.*p.text;
    if (!text.empty()) map.replace(p.key, TagLib::StringList(Utf8(text)));
  }
  if (loudness == nullptr || !std::isfinite(loudness->integrated_lufs)) return map;
  if (container == Container::kOpus) {
    // Q7.8 dB in a signed 16-bit field.
    const double steps = std::nearbyint((kR128ReferenceLufs - loudness->integrated_lufs) * 256.0);
    const auto gain = static_cast<int>(std::clamp(steps, -32768.0, 32767.0));
    map.replace("R128_TRACK_GAIN", TagLib::StringList(TagLib::String::number(gain)));
    return map;
  }
  map.replace("REPLAYGAIN_TRACK_GAIN",
              TagLib::StringList(Format("%+.2f dB", kReplayGainReferenceLufs - loudness->integrated_lufs).c_str()));
  const double peak = std::isfinite(loudness->true_peak_dbtp) ? PowDouble(10.0, loudness->true_peak_dbtp / 20.0) : 0.0;
  map.replace("REPLAYGAIN_TRACK_PEAK", TagLib::StringList(Format("%.6f", peak).c_str()));
  return map;
}

// Every text frame in UTF-8, which ID3v2.4 allows and every reader of it
// decodes; TagLib would otherwise store Latin-1 where the text fits it.
void UseUtf8(TagLib::ID3v2::Tag& tag) {
  for (TagLib::ID3v2::Frame* frame : tag.frameList()) {
    if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      text->setTextEncoding(TagLib::String::UTF8);
    } else if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
      comment->setTextEncoding(TagLib::String::UTF8);
    }
  }
}

void FillId3v2(TagLib::ID3v2::Tag& tag, const TagLib::PropertyMap& map) {
  tag.setProperties(map);
  UseUtf8(tag);
}

// RIFF gives INFO texts no encoding, and readers differ: some take them as
// UTF-8, others as Latin-1. A WAV's tags are in its ID3v2.4 chunk, which
// every reader decodes alike; the INFO chunk joins it, for the readers that
// know only INFO, when every text is ASCII and so reads the same either way.
bool AllAscii(const TagLib::PropertyMap& map) {
  for (const auto& [key, values] : map) {
    for (const TagLib::String& value : values) {
      if (!value.isAscii()) return false;
    }
  }
  return true;
}

bool Save(TagLib::File& file, Container container, const TagLib::PropertyMap& map) {
  switch (container) {
    case Container::kMp3: {
      auto& mp3 = static_cast<TagLib::MPEG::File&>(file);
      FillId3v2(*mp3.ID3v2Tag(true), map);
      // ID3v2 only: an ID3v1 tag holds Latin-1 and 30 bytes a field.
      return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                      TagLib::MPEG::File::DoNotDuplicate);
    }
    case Container::kWav: {
      auto& wav = static_cast<TagLib::RIFF::WAV::File&>(file);
      FillId3v2(*wav.ID3v2Tag(), map);
      const bool info = AllAscii(map);
      if (info) wav.InfoTag()->setProperties(map);
      return wav.save(info ? TagLib::RIFF::WAV::File::AllTags : TagLib::RIFF::WAV::File::ID3v2,
                      TagLib::File::StripOthers, TagLib::ID3v2::v4);
    }
    case Container::kFlac: {
      auto& flac = static_cast<TagLib::FLAC::File&>(file);
      flac.xiphComment(true)->setProperties(map);
      return flac.save();
    }
    // TagLib::Tag's setProperties is not virtual: each file's own comment
    // type takes the map, or only the fields common to every format go in.
    case Container::kVorbis: {
      auto& vorbis = static_cast<TagLib::Ogg::Vorbis::File&>(file);
      vorbis.tag()->setProperties(map);
      return vorbis.save();
    }
    case Container::kOpus: {
      auto& opus = static_cast<TagLib::Ogg::Opus::File&>(file);
      opus.tag()->setProperties(map);
      return opus.save();
    }
  }
  return false;
}

std::unique_ptr<TagLib::File> OpenTagged(const std::string& path, Container container) {
  switch (container) {
    case Container::kWav:
      return std::make_unique<TagLib::RIFF::WAV::File>(path.c_str(), false);
    case Container::kFlac:
      return std::make_unique<TagLib::FLAC::File>(path.c_str(), false);
    case Container::kVorbis:
      return std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str(), false);
    case Container::kOpus:
      return std::make_unique<TagLib::Ogg::Opus::File>(path.c_str(), false);
    case Container::kMp3:
      return std::make_unique<TagLib::MPEG::File>(path.c_str(), false);
  }
  return nullptr;
}

bool SyncPath(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *error = std::string("write failed: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  return ::close(fd) == 0;
}

std::string FirstText(const TagLib::PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() || it->second.isEmpty() ? std::string() : it->second.front().to8Bit(true);
}

}  // namespace

bool TagSoundFile(const std::string& path, Container container, const SoundTags& tags, const Loudness* loudness,
                  std::string* error) {
  const TagLib::PropertyMap map = Properties(tags, loudness, container);
  if (map.isEmpty()) return true;
  const std::unique_ptr<TagLib::File> file = OpenTagged(path, container);
  if (file == nullptr || !file->isValid() || file->readOnly()) {
    *error = "cannot read back the encoded file to tag it";
    return false;
  }
  if (!Save(*file, container, map)) {
    *error = "cannot write the tags";
    return false;
  }
  return SyncPath(path, error);
}

bool ReadSoundTags(const std::string& path, FoundTags* found, std::string* error) {
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull()) {
    *error = "TagLib cannot read the file";
    return false;
  }
  *found = FoundTags{};
  const TagLib::PropertyMap map = ref.file()->properties();
  for (const PropertyKey& p : kPropertyKeys) found->text.*p.text = FirstText(map, p.key);
  found->replaygain_track_gain = FirstText(map, "REPLAYGAIN_TRACK_GAIN");
  found->replaygain_track_peak = FirstText(map, "REPLAYGAIN_TRACK_PEAK");
  found->r128_track_gain = FirstText(map, "R128_TRACK_GAIN");
  return true;
}

std::vector<std::uint8_t> WavTagChunks(const SoundTags& tags) {
  const TagLib::PropertyMap map = Properties(tags, nullptr, Container::kWav);
  if (map.isEmpty()) return {};
  TagLib::RIFF::Info::Tag info;
  info.setProperties(map);
  TagLib::ID3v2::Tag id3;
  FillId3v2(id3, map);
  std::vector<std::uint8_t> chunks;
  auto chunk = [&](const char* id, const TagLib::ByteVector& data) {
    chunks.insert(chunks.end(), id, id + 4);
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) chunks.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    chunks.insert(chunks.end(), data.begin(), data.end());
    if (size % 2 != 0) chunks.push_back(0);
  };
  if (AllAscii(map)) chunk("LIST", info.render());
  chunk("ID3 ", id3.render(TagLib::ID3v2::v4));
  return chunks;
}

}  // namespace qel
