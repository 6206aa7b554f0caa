// The stem files: one temporary file per unit, filled row by row.
#include "app/stems.h"

#include <algorithm>
#include <cstdio>

#include "app/frame_window.h"
#include "engine/unit_types.h"

namespace qel {
namespace {

bool Sounds(SampleFormat format, const std::uint8_t* bytes, std::size_t size) {
  if (format == SampleFormat::kPcm16) return std::any_of(bytes, bytes + size, [](std::uint8_t b) { return b != 0; });
  // Float words: anything but +0 and −0 (the sign bit is the top bit of byte 3).
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    // Masking the sign bit makes 00 00 00 80, which is −0, silent, while the smallest nonzero
    // value still counts as sound.
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || (bytes[i + 3] & 0x7F) != 0) return true;
  }
  return false;
}

}  // namespace

std::string StemWriter::StemName(int unit, int unit_count, std::string_view class_name) {
  int width = 2;
  // One digit is added for each power of ten from 100 up: 100 units end at index 99 and keep two
  // digits, 101 units end at 100 and take three.
  for (int largest = std::max(unit_count - 1, 0); largest >= 100; largest /= 10) ++width;
  char index[16];
  std::snprintf(index, sizeof index, "%0*d", width, unit);
  return std::string(index) + "-" + std::string(class_name) + ".wav";
}

bool StemWriter::Open(const std::string& dir, SongEngine& engine, SampleFormat format, std::string* error,
                      const std::vector<std::string>& names) {
  format_ = format;
  const auto row_frames = static_cast<std::size_t>(std::max(LongestRow(engine), 0));
  // Sized once for the longest row, so RowDone can encode any row without allocating.
  samples_.assign(row_frames * static_cast<std::size_t>(LayoutOf(format).bytes_per_frame), 0);
  // A float WAV stem needs nothing beyond its file: its header waits for
  // Start.
  const auto file_alone = [](StemWriterStem&, std::string*) { return true; };
  return OpenFiles(dir, engine, names, ".wav", row_frames, file_alone, error);
}

std::vector<std::pair<int, std::string>> StemNames(const SongEngine& engine, const std::vector<std::string>& names,
                                                   const char* extension) {
  std::vector<std::pair<int, std::string>> stems;
  for (int u = 0; u < engine.unit_count; ++u) {
    // An empty slot gets no file, but the later units keep their own index in their names.
    if (engine.units[static_cast<std::size_t>(u)] == nullptr) continue;
    const auto i = static_cast<std::size_t>(u);
    const std::string_view name =
        i < names.size() && !names[i].empty() ? std::string_view(names[i]) : UnitType(engine.unit_types[i]).class_name;
    std::string file = StemWriter::StemName(u, engine.unit_count, name);
    // StemName ends in ".wav", so its last four characters are swapped for the extension:
    // "07-pad.wav" becomes "07-pad.flac".
    file.replace(file.size() - 4, 4, extension);
    stems.emplace_back(u, file);
  }
  stems.emplace_back(-1, std::string("mix") + extension);
  return stems;
}

void StemFile::Add(const StereoFrame* buffer, int frames) {
  const auto n = std::min(static_cast<std::size_t>(std::max(frames, 0)), row.size());
  for (std::size_t f = 0; f < n; ++f) {
    // The first send of a row overwrites what the previous row left, so the buffer needs no
    // clearing between rows. Sends of 0.25 and then 0.5 leave 0.75.
    row[f].left = sent ? row[f].left + buffer[f].left : buffer[f].left;
    row[f].right = sent ? row[f].right + buffer[f].right : buffer[f].right;
  }
  sent = true;
}

const StereoFrame* StemFile::TakeRow(const SongEngine& engine, std::size_t frames) {
  const bool was_sent = sent;
  // Cleared before either return, so that the next row's first send replaces this row's samples
  // and does not add to them.
  sent = false;
  if (unit < 0) return engine.buffers.data();
  // Without a send the buffer still holds an earlier row, which would otherwise be written again.
  if (!was_sent) std::fill_n(row.begin(), frames, StereoFrame{0.0f, 0.0f});
  return row.data();
}

SampleFormat StemFormat(SampleFormat) { return SampleFormat::kFloat32; }

EncodeOptions StemEncodeOptions(const EncodeOptions& output) {
  EncodeOptions stems = output;
  if (stems.format.container == Container::kWav) {
    stems.format.bits = SampleBits::kFloat;
    // Dither belongs to rounding to integer steps, which float samples do not go through.
    stems.dither = false;
  }
  return stems;
}

bool StemWriter::WriteHeaders(std::int64_t known_frames, std::string* error) {
  // An unknown length, given as a negative number, becomes a header for 0 frames. It must be the
  // first thing written, since Finish overwrites it at offset 0.
  const std::vector<std::uint8_t> header =
      WavHeader(format_, static_cast<std::uint32_t>(std::max<std::int64_t>(known_frames, 0)));
  for (auto& stem : stems_) {
    if (!stem->file.Write(header.data(), header.size(), error)) {
      failed_path_ = stem->path;
      return false;
    }
  }
  return true;
}

bool StemWriter::RowDone(const SongEngine& engine, int frames, std::string* error) {
  const auto n =
      std::min(static_cast<std::size_t>(std::max(frames, 0)), samples_.size() / LayoutOf(format_).bytes_per_frame);
  // The part of the row inside the window.
  const auto bytes_per_frame = static_cast<std::size_t>(LayoutOf(format_).bytes_per_frame);
  // Both ends count from the start of this row: with a window opening at frame 1000 and 768 frames
  // already rendered, `from` is 232.
  const auto [from, to] = PartInWindow(window_, rendered_, static_cast<std::int64_t>(n));
  // Advances by the whole row even when none of it is written, as the window is placed in the
  // render's frames; frames_ counts only those written.
  rendered_ += static_cast<std::int64_t>(n);
  const std::uint8_t* written = samples_.data() + static_cast<std::size_t>(from) * bytes_per_frame;
  const std::size_t bytes = static_cast<std::size_t>(to - from) * bytes_per_frame;
  for (auto& stem : stems_) {
    // Runs for rows outside the window too, because TakeRow resets the stem's sent flag. samples_
    // is shared, so each stem must be written before the next is encoded.
    EncodeRow(format_, engine.master.volume(), stem->TakeRow(engine, n), static_cast<int>(n), samples_.data(), nullptr,
              0);
    // Only the bytes inside the window are judged, so a unit heard solely outside it counts as
    // silent.
    stem->sounded = stem->sounded || Sounds(format_, written, bytes);
    if (bytes > 0 && !stem->file.Write(written, bytes, error)) {
      failed_path_ = stem->path;
      return false;
    }
  }
  // Counted once a row, after the loop, since each stem receives the same number of frames.
  frames_ += static_cast<std::uint32_t>(to - from);
  return true;
}

bool StemWriter::Finish(std::string* error) {
  const WavLayout& layout = LayoutOf(format_);
  // One header serves all the stems, as they are equally long.
  const std::vector<std::uint8_t> header = WavHeader(format_, frames_);
  for (auto& stem : stems_) {
    // A stream cannot be taken back: a silent one is closed like the rest.
    const bool stream = stem->file.is_stream();
    // The mix, whose unit is −1, is kept even when silent.
    if (stem->unit >= 0 && !stem->sounded && !stream) {
      stem->file.Discard();
      continue;
    }
    // A stream keeps the header it was started with, which is why its length has to be known
    // beforehand; a file gets the real sizes before it is finished.
    if ((!stream && !stem->file.WriteAt(0, header.data(), static_cast<std::size_t>(layout.header_bytes), error)) ||
        !stem->file.Finish(error)) {
      failed_path_ = stem->path;
      return false;
    }
    Keep(stem->path, &stem->file);
  }
  return true;
}

}  // namespace qel
