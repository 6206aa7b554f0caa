// The encoder's passes over the song, and the encoded stems.
#include "app/publish.h"

#include <algorithm>
#include <system_error>

#include "app/stems.h"
#include "app/wav_sinks.h"
#include "platform/audio_device.h"

namespace qel {

const char* ExtensionOf(Container container) {
  switch (container) {
    case Container::kWav:
      return ".wav";
    case Container::kFlac:
      return ".flac";
    case Container::kVorbis:
      return ".ogg";
    case Container::kOpus:
      return ".opus";
    case Container::kMp3:
      return ".mp3";
  }
  // Reached only by a value that is none of the enumerators.
  return ".wav";
}

void MixEncoder::UnitRendered(int unit, const StereoFrame* buffer, int frames) {
  if (next_ != nullptr) next_->UnitRendered(unit, buffer, frames);
}

// Rows the encoder thread may lag behind: more than the rows the engine
// renders ahead in one batch, so the render hands a whole batch over while
// the encoder is still busy with the one before. A slot holds the song's
// longest row.
constexpr std::size_t kQueuedRows = 40;

// Keeps only a reference, so the encoder must outlive this object, whose destructor may still be
// feeding it waiting rows.
MixEncoder::MixEncoder(Encoder& encoder) : encoder_(encoder), next_(nullptr) {}

// Whether the thread starts depends on the observer found here, so stems have to be watching the
// engine before this call. With one in place queue_ stays null and RowDone does the encoding
// itself before passing the row on.
void MixEncoder::Watch(SongEngine& engine) {
  next_ = engine.observer;
  engine.observer = this;
  if (next_ != nullptr || thread_.joinable()) return;
  QueuedRow prototype;
  // Sized once for the longest row, so RowDone copies into storage that is already there.
  prototype.mix.assign(static_cast<std::size_t>(LongestRow(engine)), StereoFrame{0.0f, 0.0f});
  queue_ = std::make_unique<SpscRing<QueuedRow>>(kQueuedRows, prototype);
  try {
    thread_ = std::thread([this] { EncodeQueuedRows(); });
  } catch (const std::system_error&) {
    // No thread to be had: the rows are encoded as they come.
    queue_.reset();
  }
}

// A std::thread destroyed while joinable ends the program, so it is joined here even when Finish
// was never reached, as after a failed render.
MixEncoder::~MixEncoder() { StopThread(); }

// The encoder thread's loop, and the only reader of the queue. It leaves at the slot with negative
// frames that StopThread puts in.
void MixEncoder::EncodeQueuedRows() {
  for (;;) {
    const QueuedRow* row = queue_->WaitToRead();
    if (row->frames < 0) {
      queue_->EndReadAndWake();
      return;
    }
    // After a failure the rest are only taken off the queue.
    if (!failed_.load(std::memory_order_relaxed) &&
        !encoder_.AddRow(row->volume, row->mix.data(), row->frames, row->row, &thread_error_)) {
      // AddRow has written thread_error_ by now; the release store publishes it to whoever sees
      // failed_ through an acquire load.
      failed_.store(true, std::memory_order_release);
    }
    // The slot is given back after a failure too, or the render would wait forever on a full ring.
    queue_->EndReadAndWake();
  }
}

// True when there is no thread to stop, which also makes a second call harmless: the destructor
// comes through here after Finish.
bool MixEncoder::StopThread() {
  if (!thread_.joinable()) return true;
  // The end marker queues behind the waiting rows, so they are encoded before the join returns.
  QueuedRow* end = queue_->WaitToWrite();
  end->frames = -1;
  queue_->EndWriteAndWake();
  thread_.join();
  return !failed_.load(std::memory_order_acquire);
}

bool MixEncoder::RowDone(const SongEngine& engine, int frames, std::string* error) {
  if (queue_ == nullptr) {
    // Unit 0's buffer holds the row's mix.
    if (!encoder_.AddRow(engine.master.volume(), engine.buffers.data(), frames, row_++, error)) return false;
    // The next observer gets the row only once the encoder has taken it.
    return next_ == nullptr || next_->RowDone(engine, frames, error);
  }
  // A failure on the encoder thread shows up here some rows late, or in Finish when no further row
  // comes.
  if (failed_.load(std::memory_order_acquire)) {
    *error = thread_error_;
    return false;
  }
  QueuedRow* slot = queue_->WaitToWrite();
  // Bounded above by the slot's storage, and below by 0 so that no row can look like the end
  // marker.
  const int n = std::clamp(frames, 0, static_cast<int>(slot->mix.size()));
  std::copy_n(engine.buffers.data(), static_cast<std::size_t>(n), slot->mix.data());
  slot->frames = n;
  // Volume and row number travel with the mix, since the engine may be rows ahead when the encoder
  // gets to them.
  slot->volume = engine.master.volume();
  slot->row = row_++;
  queue_->EndWriteAndWake();
  return true;
}

// The thread is joined first, so the encoder is never used from two threads at once.
bool MixEncoder::Finish(std::string* error) {
  if (!StopThread()) {
    *error = thread_error_;
    return false;
  }
  return encoder_.Finish(error);
}

namespace {

// One quiet pass of the song on an engine of its own through an encoder of
// `options` into `output` (null: nowhere), measured by `meter` (null: not).
bool EncodeSong(const SongModule& module, const EncodeOptions& options, const RenderOptions& render, int threads,
                ByteOutput* output, LoudnessMeter* meter, std::string* error) {
  AudioDevice device;
  SongEngine engine;
  if (!StartEngine(engine, device, module)) {
    *error = "cannot start the engine";
    return false;
  }
  UseThreads(engine, threads);
  Encoder encoder;
  if (!encoder.Open(output, options, kUnitBufferFrames, meter, error)) return false;
  // Declared after the encoder, so it is destroyed first and joins its thread while the encoder
  // still exists, on every return below.
  MixEncoder mix_encoder(encoder);
  mix_encoder.Watch(engine);
  RenderOptions quiet = render;
  quiet.progress = false;
  quiet.format = SampleFormat::kFloat32;
  quiet.known_frames = -1;
  // The row loop's own bytes go nowhere; the sound reaches the encoder through the observer.
  DiscardSink sink;
  return RenderRows(engine, sink, stderr, quiet, nullptr, error) && mix_encoder.Finish(error);
}

}  // namespace

bool MeasureSong(const SongModule& module, const EncodeOptions& options, const RenderOptions& render, int threads,
                 Loudness* loudness, std::string* error) {
  // The encoder's float WAV path takes the samples as they are.
  EncodeOptions floats = options;
  // Only the container, sample format and dither change. Rate, gain, window and fade stay as in
  // `options`, which is why the meter opens at the output's rate.
  floats.format.container = Container::kWav;
  floats.format.bits = SampleBits::kFloat;
  floats.dither = false;
  LoudnessMeter meter;
  // The result is read last, after EncodeSong has finished the encoder and with it the last frames
  // it held.
  return meter.Open(options.format.rate_hz, error) &&
         EncodeSong(module, floats, render, threads, nullptr, &meter, error) && meter.Result(loudness, error);
}

bool MeasureEncodedSong(const SongModule& module, const EncodeOptions& options, const RenderOptions& render,
                        int threads, const std::string& scratch_target, Loudness* loudness, std::string* error) {
  OutputFile scratch;
  if (!scratch.Open(scratch_target, error)) return false;
  FileBytes bytes(scratch);
  // The file is finished before it is decoded below, and read under its temporary name because it
  // is never committed.
  if (!EncodeSong(module, options, render, threads, &bytes, nullptr, error) || !scratch.Finish(error)) return false;
  return MeasureSoundFile(scratch.temporary_path(), loudness, error);
}

bool MeasureSoundFile(const std::string& path, Loudness* loudness, std::string* error) {
  DecodedSound sound;
  LoudnessMeter meter;
  // The file has to be decoded first, as the meter needs its rate.
  return ReadSoundFile(path, &sound, error) && meter.Open(sound.rate_hz, error) &&
         meter.Add(sound.samples.data(), static_cast<std::size_t>(sound.frames), error) &&
         meter.Result(loudness, error);
}

bool EncodedStems::Open(const std::string& dir, SongEngine& engine, const EncodeOptions& options, std::string* error,
                        const std::vector<std::string>& names) {
  const auto open_encoder = [&](EncodedStem& stem, std::string* failure) {
    return stem.encoder.Open(&stem.bytes, options, kUnitBufferFrames, nullptr, failure);
  };
  return OpenFiles(dir, engine, names, ExtensionOf(options.format.container),
                   static_cast<std::size_t>(kUnitBufferFrames), open_encoder, error);
}

bool EncodedStems::RowDone(const SongEngine& engine, int frames, std::string* error) {
  // The same bound the stems' encoders were opened with.
  const int n = std::min(std::max(frames, 0), kUnitBufferFrames);
  for (auto& stem : stems_) {
    const StereoFrame* source = stem->TakeRow(engine, static_cast<std::size_t>(n));
    if (!stem->encoder.AddRow(engine.master.volume(), source, n, row_, error)) {
      // Remembered so that the caller can name the stem that failed rather than the main output.
      failed_path_ = stem->path;
      return false;
    }
  }
  row_ += 1;
  return true;
}

bool EncodedStems::Finish(std::string* error) {
  for (auto& stem : stems_) {
    // A stem with a negative unit is kept even when silent; only the units' own stems are dropped.
    if (stem->unit >= 0 && !stem->encoder.report().sounded) {
      // The encoder finishes into the temporary, which then goes.
      std::string ignored;
      stem->encoder.Finish(&ignored);
      stem->file.Discard();
      continue;
    }
    // The encoder goes first, since finishing it may still write bytes into the file that is then
    // closed.
    if (!stem->encoder.Finish(error) || !stem->file.Finish(error)) {
      failed_path_ = stem->path;
      return false;
    }
    Keep(stem->path, &stem->file);
  }
  return true;
}

std::vector<std::pair<std::string, EncodeReport>> EncodedStems::Reports() const {
  std::vector<std::pair<std::string, EncodeReport>> reports;
  for (const auto& stem : stems_) {
    // Stems missing from written(), such as the silent ones discarded in Finish, get no report.
    if (std::find(written().begin(), written().end(), stem->path) != written().end()) {
      reports.emplace_back(stem->path, stem->encoder.report());
    }
  }
  return reports;
}

}  // namespace qel
