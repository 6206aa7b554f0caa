// The Sampler: reads and decodes its bank, applies note cells to its voice
// pairs and mixes the sounding voices.
#include "instruments/sampler.h"

#include <algorithm>
#include <span>

#include "platform/sample_codec.h"

namespace qel {
namespace {

// A bank record: slot byte, compressed length, decoded size, source format,
// then the compressed bytes.
constexpr std::size_t kRecordHeaderBytes = 9 + kSamplerFormatBytes;

std::int32_t S32(const std::uint8_t* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

// Negative lengths never pass the module check; read as 0 they keep every
// step over the bank inside what was checked.
std::size_t Length(const std::uint8_t* p) { return static_cast<std::size_t>(std::max(S32(p), 0)); }

// The first cell after the bank.
const std::uint8_t* SkipBank(const std::uint8_t* bank) {
  const int count = bank[0];
  const std::uint8_t* p = bank + 1;
  for (int r = 0; r < count; ++r) p += kRecordHeaderBytes + Length(p + 1);
  return p;
}

// More than 10 note columns never pass the module check; the unit holds
// voices and current-row cells for 10 and uses only the first 10 columns.
int NoteColumns(int voices) { return std::clamp(voices, 0, kSamplerMaxColumns); }

void DecodeSlot(SampleSlot& slot) {
  const CodecFormat format(slot.source_format);
  // The slot needs room only for what the codec can produce from its bytes.
  // A larger decoded size changes nothing the voices hear, so it is not
  // allocated.
  slot.samples.assign(PlayableSamples(format, slot.compressed.size(), slot.decoded_bytes), 0);
  const std::size_t produced = DecodeSample(format, slot.compressed, slot.samples);
  slot.decoded_bytes = static_cast<std::uint32_t>(produced);
  slot.samples.resize(produced / 2);
}

}  // namespace

Sampler::Sampler(int row_count, const std::uint8_t* bank, int voices)
    : rows_(SkipBank(bank), row_count, NoteColumns(voices) * kSamplerCellsPerColumn,
            NoteColumns(voices) * kSamplerCellsPerColumn),
      note_columns_(NoteColumns(voices)) {
  BuildPitchTable(pitch_table_);
  voices_.reserve(2 * kSamplerMaxColumns);
  for (int v = 0; v < 2 * kSamplerMaxColumns; ++v) voices_.emplace_back(&pitch_table_, &slots_);

  sample_count_ = bank[0];
  const std::uint8_t* p = bank + 1;
  for (int r = 0; r < sample_count_; ++r) {
    const std::uint8_t index = p[0];
    const std::size_t compressed = Length(p + 1);
    // A record for slot 10 or more (never passes the module check) is
    // stepped over: the unit holds 10 slots.
    if (index < kSamplerSlots) {
      SampleSlot& slot = slots_[index];
      slot.compressed_length = static_cast<std::int32_t>(compressed);
      slot.decoded_bytes = static_cast<std::uint32_t>(Length(p + 5));
      std::copy(p + 9, p + kRecordHeaderBytes, slot.source_format.begin());
      slot.compressed.assign(p + kRecordHeaderBytes, p + kRecordHeaderBytes + compressed);
      DecodeSlot(slot);
      slot.has_samples = true;
    }
    p += kRecordHeaderBytes + compressed;
  }
}

void Sampler::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row != nullptr) ApplyRow(row);
}

void Sampler::ApplyRow(const std::uint8_t* row) {
  std::copy(row, row + note_columns_ * kSamplerCellsPerColumn, current_row_.begin());
  for (int c = 0; c < note_columns_; ++c) {
    const std::uint8_t* cells = current_row_.data() + c * kSamplerCellsPerColumn;
    const std::uint8_t note = cells[kSamplerNote];
    const int a = 2 * c;
    const int b = 2 * c + 1;
    if (note == 0) continue;
    if (note == kNoteOff) {
      // The sounding flags stay set: the voices are rendered to the end of
      // this row and fall silent from the next.
      if (sounding_[a]) voices_[a].Stop();
      if (sounding_[b]) voices_[b].Stop();
      continue;
    }
    // Voice A takes the note while it is silent; otherwise B does, restarting
    // from its first sample if it sounds. The voice not taking the note plays
    // on to its end or a note off, with no fade.
    const int v = sounding_[a] ? b : a;
    voices_[v].NoteOn(note, cells[kSamplerSlot], cells[kSamplerVolume]);
    sounding_[v] = true;
  }
}

bool Sampler::Render(StereoFrame* buffer, int frames) {
  std::fill_n(buffer, std::max(frames, 0), StereoFrame{0.0f, 0.0f});
  bool rendered = false;
  for (int v = 0; v < 2 * note_columns_; ++v) {
    if (sounding_[v]) {
      voices_[v].Render(buffer, frames);
      rendered = true;
    }
    sounding_[v] = voices_[v].playing();
  }
  return rendered;
}

std::vector<std::string> Sampler::LoadWarnings() const {
  std::vector<std::string> lines;
  for (int k = 0; k < kSamplerSlots; ++k) {
    const SampleSlot& slot = slots_[k];
    if (!slot.has_samples || !slot.samples.empty()) continue;
    const CodecFormat format(slot.source_format);
    std::string why;
    if (!IsDecodableFormat(format)) {
      const std::uint8_t* f = slot.source_format.data();
      why = "its format (tag " + std::to_string(f[0] | (f[1] << 8)) + ", " + std::to_string(f[2] | (f[3] << 8)) +
            " channels, block align " + std::to_string(f[12] | (f[13] << 8)) + ", " +
            std::to_string(f[18] | (f[19] << 8)) +
            " samples per block) is not GSM 6.10 mono in 65-byte blocks of 320 samples";
    } else if (slot.compressed.size() < static_cast<std::size_t>(kGsmCodecBlockBytes)) {
      why = "its " + std::to_string(slot.compressed.size()) + " compressed bytes hold no whole 65-byte block";
    } else {
      why = "its decoded size is below 320, too small for one block of 320 samples";
    }
    lines.push_back("sample slot " + std::to_string(k) + " decodes to no samples, so its notes are silent: " + why);
  }
  return lines;
}

}  // namespace qel
