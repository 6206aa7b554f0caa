// Parameter byte scalings shared by the synth column tables (the wavetable,
// band-limited, mono and unison synths), each rounded to a float where it is
// formed, with the meaning text the tables show beside each.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "dsp/audio_frame.h"
#include "dsp/exact_math.h"
#include "engine/column_table.h"

namespace qel {

// 2^(1/12) as a float, used as this exact value.
inline constexpr double kSemitoneRatio = 1.0594631433486938;
// 22,050 / 255 as a float: Hz per cutoff step.
inline constexpr double kCutoffStepHz = 86.47058868408203;
// 1 / 256, exact: the step of the bytes read as 0..0.9961.
inline constexpr double kByteOver256 = 0.00390625;

// Envelope stages step in 10 ms (441 frames), holds in 100 ms (4,410 frames).
inline constexpr std::uint32_t kEnvelopeStepFrames = kSampleRate / 100;
inline constexpr std::uint32_t kHoldStepFrames = kSampleRate / 10;
static_assert(kEnvelopeStepFrames == 441 && kHoldStepFrames == 4410);

inline constexpr std::string_view kLevelMeaning = "byte / 255";
// Oscillator level: 0..1.
inline float OscillatorLevel(std::uint8_t byte) { return static_cast<float>(byte / 255.0); }
inline constexpr ColumnRange kLevelRange = Scaled(Widened<OscillatorLevel>, "level");

inline constexpr std::string_view kCutoffMeaning = "byte × 86.47 Hz";
// Filter cutoff: 0..21,963.5 Hz.
inline float SynthCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * kCutoffStepHz); }
inline constexpr ColumnRange kCutoffRange = Scaled(Widened<SynthCutoffHz>, "Hz");

inline constexpr std::string_view kByteOver256Meaning = "byte / 256";
// Resonance and sustain: 0..0.9921875.
inline float ByteOver256(std::uint8_t byte) { return static_cast<float>(byte * kByteOver256); }
inline constexpr ColumnRange kByteOver256Range = Scaled(Widened<ByteOver256>, "");
// A sustain is a level: written in dB.
inline constexpr ColumnRange kSustainRange = Scaled(Widened<ByteOver256>, "level");

inline constexpr std::string_view kSweepTimeMeaning = "sweep lasts byte / 256 s";
// Sweep advance per frame, 256 / byte / 44,100. Byte 0 gives +infinity, so
// only a note's first frame is swept.
inline float SweepStep(std::uint8_t byte) { return static_cast<float>(256.0 / byte / kSampleRateHz); }
// The sweep's length in seconds, as the reference shows it: 0 for byte 0.
inline double SweepSeconds(std::uint8_t byte) { return 1.0 / (static_cast<double>(SweepStep(byte)) * kSampleRateHz); }
inline constexpr ColumnRange kSweepTimeRange = Scaled(SweepSeconds, "s");

inline constexpr std::string_view kSweepDepthMeaning = "byte × 100 Hz";
// Hz added to the cutoff at the start of a sweep: 0..25,400 Hz.
inline float SweepDepthHz(std::uint8_t byte) { return static_cast<float>(byte * 100.0); }
inline constexpr ColumnRange kSweepDepthRange = Scaled(Widened<SweepDepthHz>, "Hz");

inline constexpr std::string_view kTuneMeaning = "(byte − 128) / 128 semitone, at note on";
// Frequency ratio of oscillator 2: −1..+0.984 semitone, the exponent rounded
// first.
// The exponent in semitones, rounded to float.
inline float DetuneSemitones(std::uint8_t byte) { return static_cast<float>((byte - 128) * 0.0078125); }
inline float DetuneRatio(std::uint8_t byte) { return SemitonePow(static_cast<double>(DetuneSemitones(byte))); }
inline constexpr ColumnRange kTuneRange = Scaled(Widened<DetuneSemitones>, "semitones");

inline constexpr std::string_view kPitchOffsetMeaning = "(byte − 128) / 10 semitones";
// Pitch factor of the table synths: 2^(−12.8/12)..2^(12.6/12), the exponent
// rounded first.
inline float PitchOffsetSemitones(std::uint8_t byte) { return static_cast<float>((byte - 128) / 10.0); }
inline float PitchOffsetFactor(std::uint8_t byte) {
  return SemitonePow(static_cast<double>(PitchOffsetSemitones(byte)));
}
inline constexpr ColumnRange kPitchOffsetRange = Scaled(Widened<PitchOffsetSemitones>, "semitones");

inline constexpr std::string_view kEnvelopeMeaning = "byte × 441 frames";
// Attack, decay and release: 0..112,014 frames.
inline std::uint32_t EnvelopeFrames(std::uint8_t byte) { return std::uint32_t{byte} * kEnvelopeStepFrames; }
inline constexpr ColumnRange kEnvelopeRange = Scaled(Widened<EnvelopeFrames>, "frames");

inline constexpr std::string_view kHoldMeaning = "byte × 4,410 frames";
// Hold: 0..1,120,140 frames.
inline std::uint32_t HoldFrames(std::uint8_t byte) { return std::uint32_t{byte} * kHoldStepFrames; }
inline constexpr ColumnRange kHoldRange = Scaled(Widened<HoldFrames>, "frames");

inline constexpr std::string_view kWaveShapeMeaning = "wave table shape";
// The shapes in the wave tables' order; "off" is the silent one.
inline constexpr std::string_view kWaveShapeNames[] = {"sine", "square", "saw", "noise", "triangle", "off"};
inline constexpr ColumnRange kWaveShapeRange = Enumeration(0, kWaveShapeNames, "6..254 silence");
inline constexpr std::string_view kFilterModeMeaning = "state-variable filter mode";
inline constexpr std::string_view kFilterModeNames[] = {"off", "lowpass", "highpass", "bandpass", "notch"};
// ProcessSvf's mode 5 gives a constant; 6..254 pass the sample as 0 does.
inline constexpr ColumnRange kFilterModeRange = Enumeration(0, kFilterModeNames, "5 a constant, 6..254 as 0");

}  // namespace qel
