// Tags of a finished sound file, written and read with TagLib: Vorbis
// comments in FLAC, Ogg Vorbis and Opus, ID3v2.4 (UTF-8) in MP3, and in a WAV
// an ID3v2.4 chunk, with a LIST/INFO chunk beside it when every text is ASCII
// (readers take INFO's bytes as UTF-8 or as Latin-1); and ReplayGain and R128
// loudness tags from a measured loudness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/loudness_meter.h"
#include "platform/sound_file.h"

namespace qel {

// Writes `tags` (the fields that are set) and, when `loudness` is given and
// not silence, the loudness tags into the complete file at `path`, replacing
// any it has, and syncs it. ReplayGain 2.0 (REPLAYGAIN_TRACK_GAIN to −18
// LUFS, REPLAYGAIN_TRACK_PEAK from the true peak) for every container but
// Opus, which takes R128_TRACK_GAIN (to −23 LUFS, in 1/256 dB) as its own
// format defines. False with `error` set when the file cannot be tagged.
bool TagSoundFile(const std::string& path, Container container, const SoundTags& tags, const Loudness* loudness,
                  std::string* error);

// The tags TagLib finds in the file at `path`, with the loudness tags' text;
// empty fields where none.
struct FoundTags {
  SoundTags text;
  std::string replaygain_track_gain;
  std::string replaygain_track_peak;
  std::string r128_track_gain;
};
bool ReadSoundTags(const std::string& path, FoundTags* found, std::string* error);

// The chunks a WAV written in one pass (on a pipe) carries for `tags`, ready
// to go before its data chunk, each padded to an even size: "ID3 ", and
// LIST/INFO when every text is ASCII (as TagSoundFile). Empty when no tag is
// set.
std::vector<std::uint8_t> WavTagChunks(const SoundTags& tags);

}  // namespace qel
