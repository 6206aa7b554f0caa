// Rendering through the encoder: the mix (and the stems) go row by row into
// sound files of any container, with a gain, a rate change and dither; a
// loudness target takes a first pass that only measures.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/encoder.h"
#include "app/output_sinks.h"
#include "app/renderer.h"
#include "app/spsc_ring.h"
#include "app/stems.h"
#include "engine/song_engine.h"
#include "platform/files.h"

namespace qel {

// The file name extension of a container: ".wav", ".flac", ".ogg", ".opus",
// ".mp3".
const char* ExtensionOf(Container container);

// The engine's observer in an encoded render: feeds each row's mix to an
// encoder and passes everything on to the observer it was put in front of
// (the stems), if any. Without one the encoder runs on a thread of its own, a
// few rows behind the render, so encoding overlaps the rows being made; the
// file gets the same bytes either way. Finish, never the encoder's own, ends
// it.
class MixEncoder : public RowObserver {
 public:
  explicit MixEncoder(Encoder& encoder);
  ~MixEncoder() override;
  MixEncoder(const MixEncoder&) = delete;
  MixEncoder& operator=(const MixEncoder&) = delete;

  // Makes this the engine's observer, in front of the one it had; without
  // one, starts the encoder thread (rows encoded in RowDone when no thread
  // can be had).
  void Watch(SongEngine& engine);
  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override;
  bool RowDone(const SongEngine& engine, int frames, std::string* error) override;
  bool WatchesUnits() const override { return next_ != nullptr && next_->WatchesUnits(); }
  // Encodes the rows still waiting, then finishes the encoder.
  bool Finish(std::string* error);

 private:
  // One row on its way to the encoder thread; `frames` -1 ends the stream.
  struct QueuedRow {
    std::vector<StereoFrame> mix;
    int frames = 0;
    std::uint8_t volume = 0;
    std::int64_t row = 0;
  };
  void EncodeQueuedRows();
  bool StopThread();

  Encoder& encoder_;
  RowObserver* next_;
  std::int64_t row_ = 0;
  std::unique_ptr<SpscRing<QueuedRow>> queue_;  // null: encoding in RowDone
  std::thread thread_;
  std::atomic<bool> failed_{false};
  std::string thread_error_;  // the encoder thread's, read once failed_ is seen
};

// The first pass of a loudness target: renders the song on an engine of its
// own, through the gain and rate change of `options`, and measures what the
// output would get. Starts from the random source's current state; the caller
// restarts it before the pass that writes. `threads` as in UseThreads.
// What is measured is the float mix after the gain, the fade and the rate
// change: never the samples rounded or clamped for the file, so a mix above
// full scale is measured as it is.
bool MeasureSong(const SongModule& module, const EncodeOptions& options, const RenderOptions& render, int threads,
                 Loudness* loudness, std::string* error);

// A trial of a lossy file: the song encoded with `options` into a scratch
// file that never takes a name (beside `scratch_target`), decoded and
// measured, as a listener's decoder will give it. The random source as in
// MeasureSong.
bool MeasureEncodedSong(const SongModule& module, const EncodeOptions& options, const RenderOptions& render,
                        int threads, const std::string& scratch_target, Loudness* loudness, std::string* error);

// A finished sound file's loudness, decoded.
bool MeasureSoundFile(const std::string& path, Loudness* loudness, std::string* error);

// An encoded stem: its encoder, writing into its file.
struct EncodedStem : StemFile {
  FileBytes bytes{file};
  Encoder encoder;
};

// Stems in any container: like StemWriter, one file per unit that sent
// sound and the mix, each through an encoder of its own with the same options.
// The MixEncoder passes the engine's calls on to it.
class EncodedStems : public StemFiles<EncodedStem> {
 public:
  // `names` as in StemWriter::Open: a song source's unit names, or none.
  bool Open(const std::string& dir, SongEngine& engine, const EncodeOptions& options, std::string* error,
            const std::vector<std::string>& names = {});

  bool RowDone(const SongEngine& engine, int frames, std::string* error) override;

  // Finishes every file (encoded, flushed, synced, closed); stems that
  // stayed silent are removed. Commit then hands the finished ones to
  // ReplaceAll, beside the main output, so they take their names as one step.
  bool Finish(std::string* error) override;
  // Each written stem's path and its encoder's report (its clipping).
  std::vector<std::pair<std::string, EncodeReport>> Reports() const override;
  // The encoders started at Open, each announcing what its own options say.
  bool Start(std::int64_t, std::string*) override { return true; }

 private:
  std::int64_t row_ = 0;
};

}  // namespace qel
