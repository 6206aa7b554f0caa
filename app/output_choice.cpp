// Checking the output options.
#include "app/output_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "dsp/exact_math.h"

namespace qel {
namespace {

// Turns the raw output options into one OutputChoice, or refuses them with a message naming the
// option at fault. ChooseOutput settles the container first, because the sample format, the
// quality and the permitted rates all depend on it; it then checks the level options and derives
// gain, dither and whether the row loop can write the WAV itself. The first problem found ends the
// check, so one message is given at a time and the choice is then left partly filled.
std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char holding a non-ASCII byte can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first: with a text shorter than the ending, the unsigned subtraction would
  // wrap around.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The rates Opus is defined at; the encoder refuses others.
constexpr std::array<int, 5> kOpusRates = {8000, 12000, 16000, 24000, 48000};
// MPEG-1, 2 and 2.5's rates. Checked here: libsndfile finds out only after
// starting the encoder, and does not free it then.
// libvorbis has encoder settings up to 200 kHz and refuses more at the first
// block, long after the file was started.
constexpr int kVorbisMaxRate = 200000;
constexpr std::array<int, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte in lead position, or 0xF8 and above, gives 0 and is refused.
    const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
    // The mask keeps the lead byte's payload, 0x1F for two bytes. C3 A9 starts as 3 and becomes (3
    // << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, so it is refused as overlong.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

Container ContainerForPath(const std::string& path) {
  const std::string name = Lower(path);
  if (EndsWith(name, ".flac")) return Container::kFlac;
  if (EndsWith(name, ".ogg") || EndsWith(name, ".oga")) return Container::kVorbis;
  if (EndsWith(name, ".opus")) return Container::kOpus;
  if (EndsWith(name, ".mp3")) return Container::kMp3;
  return Container::kWav;
}

bool ChooseOutput(const OutputRequest& request, const std::string& output_path, OutputChoice* choice,
                  std::string* error) {
  *choice = OutputChoice{};
  SoundFormat& format = choice->encode.format;
  // A given --format wins over the extension, so "a.mp3" with --format wav becomes a WAV.
  if (request.format.empty()) {
    format.container = ContainerForPath(output_path);
  } else {
    const std::string name = Lower(request.format);
    if (name == "wav") {
      format.container = Container::kWav;
    } else if (name == "flac") {
      format.container = Container::kFlac;
    } else if (name == "ogg" || name == "vorbis") {
      format.container = Container::kVorbis;
    } else if (name == "opus") {
      format.container = Container::kOpus;
    } else if (name == "mp3") {
      format.container = Container::kMp3;
    } else {
      *error = "--format " + request.format + ": expected wav, flac, ogg, opus or mp3";
      return false;
    }
  }
  const Container container = format.container;
  const bool lossy = IsLossy(container);

  if (!request.bits.empty() && request.float_samples) {
    *error = "--bits and --float both choose the samples; give one";
    return false;
  }
  // --float becomes "32f" here, so the chain below treats it just as --bits 32f and refuses it for
  // FLAC too.
  const std::string bits = request.float_samples ? "32f" : request.bits;
  if (lossy) {
    if (!bits.empty()) {
      *error = "--bits and --float apply to WAV and FLAC; a lossy encoder chooses its own precision";
      return false;
    }
    format.bits = SampleBits::kFloat;
  } else if (bits.empty() || bits == "16") {
    format.bits = SampleBits::k16;
  } else if (bits == "24") {
    format.bits = SampleBits::k24;
  } else if (bits == "32f" && container == Container::kWav) {
    format.bits = SampleBits::kFloat;
  } else {
    *error =
        "--bits " + bits + ": expected 16, 24" + (container == Container::kWav ? " or 32f" : " (FLAC has no float)");
    return false;
  }

  // NaN marks "not given", so a quality of 0 still counts as a choice.
  if (!std::isnan(request.quality)) {
    if (container == Container::kWav) {
      *error = "--quality applies to FLAC, Ogg Vorbis, Opus and MP3, not WAV";
      return false;
    }
    // Scales 0..10 to 0..1: 5 becomes 0.5.
    format.quality = request.quality / 10.0;
  }

  format.rate_hz = request.rate_hz > 0 ? request.rate_hz : kSampleRate;
  if (container == Container::kOpus) {
    // Only a missing rate is replaced for Opus; an explicit rate outside the list is refused, not
    // rounded to a neighbour.
    if (request.rate_hz == 0) format.rate_hz = 48000;
    if (std::find(kOpusRates.begin(), kOpusRates.end(), format.rate_hz) == kOpusRates.end()) {
      *error = "--rate " + std::to_string(format.rate_hz) +
               ": Opus carries 8,000, 12,000, 16,000, 24,000 or 48,000 Hz (48,000 without --rate)";
      return false;
    }
  }

  if (container == Container::kVorbis && format.rate_hz > kVorbisMaxRate) {
    *error = "--rate " + std::to_string(format.rate_hz) + ": Ogg Vorbis carries at most 200,000 Hz";
    return false;
  }
  if (container == Container::kMp3 &&
      std::find(kMp3Rates.begin(), kMp3Rates.end(), format.rate_hz) == kMp3Rates.end()) {
    *error = "--rate " + std::to_string(format.rate_hz) +
             ": MP3 carries 8,000, 11,025, 12,000, 16,000, 22,050, 24,000, 32,000, 44,100 or 48,000 Hz";
    return false;
  }
  if (!std::isnan(request.true_peak_dbtp) && std::isnan(request.normalize_lufs)) {
    *error = "--true-peak is the ceiling of --normalize; give --normalize too";
    return false;
  }
  if (!std::isnan(request.gain_db) && !std::isnan(request.normalize_lufs)) {
    *error = "--gain and --normalize both set the level; give one";
    return false;
  }
  choice->normalize = !std::isnan(request.normalize_lufs);
  // NaN when no target was given, so normalize has to be tested before this is read.
  choice->target_lufs = request.normalize_lufs;
  choice->ceiling_dbtp = std::isnan(request.true_peak_dbtp) ? kDefaultCeilingDbtp : request.true_peak_dbtp;
  // A gain of 0 dB counts as none, which keeps such a render eligible for the row loop's own WAV.
  const bool gain = !std::isnan(request.gain_db) && request.gain_db != 0.0;
  // Decibels to an amplitude factor: 20 dB gives 10, -20 dB gives 0.1.
  if (gain) choice->encode.gain = qel::PowDouble(10.0, request.gain_db / 20.0);
  for (const TagField& field : kTagFields) {
    if (!IsUtf8(request.tags.*field.text)) {
      *error = std::string("--") + field.key + ": the text is not valid UTF-8, which every container stores tags in";
      return false;
    }
  }
  choice->encode.tags = request.tags;
  choice->replaygain = request.replaygain;

  // Dither only where samples are rounded after the level or the rate
  // changed; a plain render is rounded exactly as the engine's mix dictates.
  choice->fade_out_seconds = request.fade_out_seconds;
  const bool fades = request.fade_out_seconds > 0.0;
  // Asking for the engine's own rate explicitly is no change; only a different one counts.
  const bool changed = gain || choice->normalize || fades || format.rate_hz != kSampleRate;
  const bool integer = !lossy && format.bits != SampleBits::kFloat;
  choice->encode.dither = integer && changed && !request.no_dither;

  // 24-bit is left out because own_format below can express only 16-bit and float. A 32f WAV with
  // no other option stays here; adding a fade, a tag or ReplayGain moves it to the encoder.
  choice->own_wav = container == Container::kWav && format.bits != SampleBits::k24 && !changed &&
                    request.tags.empty() && !request.replaygain;
  // Meaningful only with own_wav: a 24-bit choice also ends up as kPcm16 here.
  choice->own_format = format.bits == SampleBits::kFloat ? SampleFormat::kFloat32 : SampleFormat::kPcm16;
  return true;
}

}  // namespace qel
