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
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || (bytes[i + 3] & 0x7F) != 0) return true;
  }
  return false;
}

}  // namespace

std::string StemWriter::StemName(int unit, int unit_count, std::string_view class_name) {
  int width = 2;
  for (int largest = std::max(unit_count - 1, 0); largest >= 100; largest /= 10) ++width;
  char index[16];
  std::snprintf(index, sizeof index, "%0*d", width, unit);
  return std::string(index) + "-" + std::string(class_name) + ".wav";
}

bool StemWriter::Open(const std::string& dir, SongEngine& engine, SampleFormat format, std::string* error,
                      const std::vector<std::string>& names) {
  if (!MakeDirectory(dir, error)) return false;
  format_ = format;
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  const auto row_frames = static_cast<std::size_t>(std::max(LongestRow(engine), 0));
  by_unit_.assign(static_cast<std::size_t>(engine.unit_count), nullptr);
  samples_.assign(row_frames * static_cast<std::size_t>(LayoutOf(format).bytes_per_frame), 0);
  auto add = [&](int unit, const std::string& name) {
    auto stem = std::make_unique<Stem>();
    stem->unit = unit;
    stem->path = prefix + name;
    stem->row.assign(row_frames, StereoFrame{0.0f, 0.0f});
    if (!stem->file.Open(stem->path, error)) {
      failed_path_ = stem->path;
      return false;
    }
    if (unit >= 0) by_unit_[static_cast<std::size_t>(unit)] = stem.get();
    stems_.push_back(std::move(stem));
    return true;
  };
  for (const auto& [unit, name] : StemNames(engine, names)) {
    if (!add(unit, name)) return false;
  }
  return true;
}

std::vector<std::pair<int, std::string>> StemNames(const SongEngine& engine, const std::vector<std::string>& names) {
  std::vector<std::pair<int, std::string>> stems;
  for (int u = 0; u < engine.unit_count; ++u) {
    if (engine.units[static_cast<std::size_t>(u)] == nullptr) continue;
    const auto i = static_cast<std::size_t>(u);
    const std::string_view name =
        i < names.size() && !names[i].empty() ? std::string_view(names[i]) : UnitType(engine.unit_types[i]).class_name;
    stems.emplace_back(u, StemWriter::StemName(u, engine.unit_count, name));
  }
  stems.emplace_back(-1, "mix.wav");
  return stems;
}

void AddToStemRow(const StereoFrame* buffer, int frames, bool sent, std::vector<StereoFrame>* row) {
  const auto n = std::min(static_cast<std::size_t>(std::max(frames, 0)), row->size());
  for (std::size_t f = 0; f < n; ++f) {
    (*row)[f].left = sent ? (*row)[f].left + buffer[f].left : buffer[f].left;
    (*row)[f].right = sent ? (*row)[f].right + buffer[f].right : buffer[f].right;
  }
}

SampleFormat StemFormat(SampleFormat) { return SampleFormat::kFloat32; }

EncodeOptions StemEncodeOptions(const EncodeOptions& output) {
  EncodeOptions stems = output;
  if (stems.format.container == Container::kWav) {
    stems.format.bits = SampleBits::kFloat;
    stems.dither = false;
  }
  return stems;
}

bool StemWriter::WriteHeaders(std::int64_t known_frames, std::string* error) {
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

bool StemWriter::has_stream() const {
  return std::any_of(stems_.begin(), stems_.end(), [](const auto& stem) { return stem->file.is_stream(); });
}

std::vector<std::string> StemWriter::paths() const {
  std::vector<std::string> out;
  for (const auto& stem : stems_) out.push_back(stem->path);
  return out;
}

void StemWriter::UnitRendered(int unit, const StereoFrame* buffer, int frames) {
  Stem* stem = by_unit_[static_cast<std::size_t>(unit)];
  AddToStemRow(buffer, frames, stem->sent, &stem->row);
  stem->sent = true;
}

bool StemWriter::RowDone(const SongEngine& engine, int frames, std::string* error) {
  const auto n =
      std::min(static_cast<std::size_t>(std::max(frames, 0)), samples_.size() / LayoutOf(format_).bytes_per_frame);
  // The part of the row inside the window.
  const auto bytes_per_frame = static_cast<std::size_t>(LayoutOf(format_).bytes_per_frame);
  const auto [from, to] = PartInWindow(first_frame_, end_frame_, rendered_, static_cast<std::int64_t>(n));
  rendered_ += static_cast<std::int64_t>(n);
  const std::uint8_t* written = samples_.data() + static_cast<std::size_t>(from) * bytes_per_frame;
  const std::size_t bytes = static_cast<std::size_t>(to - from) * bytes_per_frame;
  for (auto& stem : stems_) {
    const StereoFrame* source = stem->row.data();
    if (stem->unit < 0) {
      source = engine.buffers.data();  // unit 0's buffer: the row's mix
    } else if (!stem->sent) {
      std::fill_n(stem->row.begin(), n, StereoFrame{0.0f, 0.0f});
    }
    EncodeRow(format_, engine.master.volume(), source, static_cast<int>(n), samples_.data(), nullptr, 0);
    stem->sent = false;
    stem->sounded = stem->sounded || Sounds(format_, written, bytes);
    if (bytes > 0 && !stem->file.Write(written, bytes, error)) {
      failed_path_ = stem->path;
      return false;
    }
  }
  frames_ += static_cast<std::uint32_t>(to - from);
  return true;
}

bool StemWriter::Finish(std::string* error) {
  const WavLayout& layout = LayoutOf(format_);
  const std::vector<std::uint8_t> header = WavHeader(format_, frames_);
  for (auto& stem : stems_) {
    // A stream cannot be taken back: a silent one is closed like the rest.
    const bool stream = stem->file.is_stream();
    if (stem->unit >= 0 && !stem->sounded && !stream) {
      stem->file.Discard();
      continue;
    }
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
