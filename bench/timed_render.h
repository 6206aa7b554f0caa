// One-thread renders for the benchmark's figures: a sink that only counts,
// a unit wrapper that times its Tick and Render calls, and a timed render.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/renderer.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/unit.h"
#include "platform/audio_device.h"

namespace qel::bench {

class NullSink : public WavSink {
 public:
  bool Write(const void*, std::size_t size, std::string*) override {
    bytes += size;
    return true;
  }
  bool WriteAt(std::uint64_t, const void*, std::size_t, std::string*) override { return true; }
  std::uint64_t bytes = 0;
};

inline double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Forwards every call to the unit it holds, adding the time of its Tick and
// Render calls to `*seconds`.
class TimedUnit : public Unit {
 public:
  TimedUnit(std::unique_ptr<Unit> unit, double* seconds) : unit_(std::move(unit)), seconds_(seconds) {}
  void Tick() override {
    const auto start = std::chrono::steady_clock::now();
    unit_->Tick();
    *seconds_ += Since(start);
  }
  bool Render(StereoFrame* buffer, int frames) override {
    const auto start = std::chrono::steady_clock::now();
    const bool routed = unit_->Render(buffer, frames);
    *seconds_ += Since(start);
    return routed;
  }
  unsigned SharedDraws() const override { return unit_->SharedDraws(); }
  int PartCount() const override { return unit_->PartCount(); }
  bool RenderPart(int part, StereoFrame* buffer, int frames) override {
    return unit_->RenderPart(part, buffer, frames);
  }
  bool PartsResult() const override { return unit_->PartsResult(); }
  std::vector<std::string> LoadWarnings() const override { return unit_->LoadWarnings(); }
  void UseWideVectors(bool on) override { unit_->UseWideVectors(on); }

 private:
  std::unique_ptr<Unit> unit_;
  double* seconds_;
};

struct OneThreadRender {
  double seconds = 0.0;
  double frames = 0.0;
};

// Renders the song once on 1 thread; `prepare` may wrap the engine's units
// before the first row.
template <typename Prepare>
OneThreadRender RenderOnOneThread(const SongModule& module, Prepare prepare) {
  RestartRandomSource();
  AudioDevice device;
  auto engine = std::make_unique<SongEngine>();
  StartEngine(*engine, device, module);
  prepare(*engine);
  NullSink sink;
  std::FILE* console = std::fopen("/dev/null", "w");
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  RenderRows(*engine, sink, console, &message);
  const double seconds = Since(start);
  std::fclose(console);
  return {seconds, static_cast<double>(sink.bytes - 44) / 4};
}

}  // namespace qel::bench
