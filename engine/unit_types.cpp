// The column-count table and the column names of every unit type.
#include "engine/unit_types.h"

#include <array>

namespace qel {
namespace {

constexpr ColumnInfo kDrumSynthColumns[] = {
    {"tone_sweep_pitch", "S = byte × 21.5 Hz"},
    {"tone_base_pitch", "E = byte × 21.5 Hz"},
    {"tone_pitch_time", "pitch curve lasts byte / 256 s"},
    {"tone_pitch_shape", "curve shape byte × 256"},
    {"tone_decay_time", "amplitude curve lasts byte / 256 s"},
    {"tone_decay_shape", "curve shape byte × 256"},
    {"mixed_pitch", "P = byte × 21.5 Hz"},
    {"mixed_tone_share", "sine share byte / 256"},
    {"mixed_pitch_time", "pitch curve lasts byte / 256 s"},
    {"mixed_pitch_shape", "curve shape byte × 256"},
    {"mixed_decay_time", "amplitude curve lasts byte / 256 s"},
    {"mixed_decay_shape", "curve shape byte × 256"},
    {"noise_decay_time", "amplitude curve lasts byte / 256 s"},
    {"noise_decay_shape", "curve shape byte × 256"},
};
constexpr ColumnInfo kDrumSynthTriggers[] = {
    {"tone", "tone trigger: level byte / 255"},
    {"mixed", "mixed trigger: level byte / 255"},
    {"noise", "noise trigger: level byte / 255"},
};

constexpr ColumnInfo kClipperColumns[] = {
    {"drive", "gain = byte / 25.5 + 1"},
    {"level", "clip level byte / 255"},
};

constexpr ColumnInfo kMonoSynthColumns[] = {
    {"osc1_shape", "wave 0 sine, 1 square, 2 saw, 3 noise, 4 triangle, 5 silence"},
    {"osc2_shape", "wave as osc1_shape"},
    {"osc1_level", "byte / 255"},
    {"osc2_level", "byte / 255"},
    {"detune", "osc 2 raised by (byte − 128) / 128 semitone"},
    {"filter_mode", "0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch"},
    {"cutoff", "byte × 86.47 Hz"},
    {"resonance", "byte / 256"},
    {"sweep_time", "sweep lasts byte / 256 s"},
    {"sweep_depth", "byte × 100 Hz"},
};
constexpr ColumnInfo kNoteColumn[] = {{"note", "NoteByte"}};

constexpr ColumnInfo kFilterColumns[] = {
    {"mode", "0 bypass, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch"},
    {"cutoff", "byte × 172.94 Hz"},
    {"resonance", "byte / 255"},
};

constexpr ColumnInfo kDelayColumns[] = {
    {"left_dry", "byte / 255"},
    {"right_dry", "byte / 255"},
    {"left_wet", "byte / 255"},
    {"right_wet", "byte / 255"},
    {"left_length", "byte × 340 frames"},
    {"right_length", "byte × 340 frames"},
    {"unused6", "ignored"},
    {"unused7", "ignored"},
    {"left_feedback", "byte / 255"},
    {"right_feedback", "byte / 255"},
};

constexpr ColumnInfo kCompressorColumns[] = {
    {"threshold", "byte / 255"},
    {"ratio", "divisor above the threshold"},
    {"gain", "byte / 255 × 20"},
};

constexpr ColumnInfo kWavetableSynthColumns[] = {
    {"pitch_offset", "(byte − 128) tenths of a semitone"},
    {"osc1_shape", "wave 0 sine, 1 square, 2 saw, 3 noise, 4 triangle, 5 silence"},
    {"osc2_shape", "wave as osc1_shape"},
    {"osc1_level", "byte / 255"},
    {"osc2_level", "byte / 255"},
    {"osc2_tune", "(byte − 128) / 128 semitone, at note on"},
    {"attack", "byte × 441 frames"},
    {"decay", "byte × 441 frames"},
    {"sustain", "byte / 256"},
    {"hold", "byte × 4,410 frames"},
    {"release", "byte × 441 frames"},
    {"filter_mode", "0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch"},
    {"cutoff", "byte × 86.47 Hz"},
    {"resonance", "byte / 256"},
    {"sweep_time", "sweep lasts byte / 256 s"},
    {"sweep_shape", "curve shape byte × 255"},
    {"sweep_amount", "byte × 100 Hz"},
};

constexpr ColumnInfo kChorusColumns[] = {
    {"rate", "byte / 25.5 Hz"},
    {"depth", "delay (sine + 1.1) × byte frames"},
    {"mode", "0 replace, 1 add, 2 subtract, 3 reversed subtract, 4 multiply"},
};

constexpr ColumnInfo kEqualizerColumns[] = {
    {"low_gain", "0..128 cut, 129..254 boost"},
    {"mid_gain", "0..128 cut, 129..254 boost"},
    {"high_gain", "0..128 cut, 129..254 boost"},
    {"low_frequency", "byte × 2 Hz"},
    {"low_resonance", "byte / 255"},
    {"mid_frequency", "byte / 255 × 44,100 Hz"},
    {"mid_resonance", "byte / 255"},
    {"high_frequency", "byte / 255 × 44,100 Hz"},
    {"high_resonance", "byte / 255"},
};

constexpr ColumnInfo kFolderColumns[] = {
    {"drive", "gain = byte / 2.55 + 1"},
    {"fold_level", "byte / 255"},
    {"fold_amount", "byte / 255"},
};

constexpr ColumnInfo kReverbColumns[] = {
    {"dry", "byte / 255"},      {"wet", "byte / 255"},  {"feedback", "byte / 255 × 0.25 + 0.73"},
    {"comb_mix", "byte / 255"}, {"unused4", "ignored"},
};

constexpr ColumnInfo kBandLimitedSynthColumns[] = {
    {"pitch_offset", "(byte − 128) tenths of a semitone"},
    {"osc2_tune", "(byte − 128) / 128 semitone, at note on"},
    {"attack", "byte × 441 frames"},
    {"decay", "byte × 441 frames"},
    {"sustain", "byte / 256"},
    {"hold", "byte × 4,410 frames"},
    {"release", "byte × 441 frames"},
    {"filter_mode", "0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch"},
    {"cutoff", "byte × 86.47 Hz"},
    {"resonance", "byte / 256"},
    {"sweep_time", "sweep lasts byte / 256 s"},
    {"sweep_shape", "curve shape byte × 255"},
    {"sweep_amount", "byte × 100 Hz"},
};

constexpr ColumnInfo kSamplerVoiceColumns[] = {
    {"note", "NoteByte; taken as it stands, 255 is note off"},
    {"slot", "sample slot 0..9, at note on"},
    {"volume", "gain byte / 128 (0 reads as 128), at note on"},
    {"unused3", "ignored"},
    {"unused4", "ignored"},
};

constexpr ColumnInfo kGlitchColumns[] = {
    {"trigger", "mode 1 gate, 2 repeat, 3 crush, 4 slow-down, other: pass"},
    {"gate_length", "half period byte × 88 frames"},
    {"repeat_length", "loop byte × 88 frames"},
    {"repeat_style", "0 forward, 1 back and forth"},
    {"crush_bits", "step 2^(byte mod 32) / 65,536"},
    {"hold_interval", "new value every byte frames"},
    {"speed", "grain start advances byte / 254 per frame"},
    {"grain_length", "new grain every byte × 8 frames"},
};

constexpr ColumnInfo kUnisonSynthColumns[] = {
    {"unison", "copies per oscillator, 1..32"},
    {"osc1_shape", "0 silence, 1 sine, 2 saw, 3 square, 4 noise, 5 triangle"},
    {"osc1_volume", "byte / 255"},
    {"osc1_transpose", "byte − 128 semitones"},
    {"osc2_shape", "as osc1_shape"},
    {"osc2_volume", "byte / 255"},
    {"osc2_transpose", "byte − 128 semitones"},
    {"osc3_shape", "as osc1_shape"},
    {"osc3_volume", "byte / 255"},
    {"osc3_transpose", "byte − 128 semitones"},
    {"detune", "byte / 255 × 0.0002 periods per frame"},
    {"filter_type", "0 none, 1 low-pass, 2 high-pass, 3 band-pass, 4 band-pass 0 dB, 5 notch, 6 all-pass"},
    {"cutoff", "(byte / 255)² × 22,050 Hz"},
    {"resonance", "Q = byte / 255 × 10"},
    {"amp_attack", "byte × 441 frames"},
    {"amp_decay", "byte × 441 frames"},
    {"amp_sustain", "byte / 255"},
    {"amp_hold", "byte × 4,410 frames"},
    {"amp_release", "byte × 441 frames"},
    {"filter_attack", "byte × 441 frames"},
    {"filter_decay", "byte × 441 frames"},
    {"filter_sustain", "byte / 255"},
    {"filter_hold", "byte × 4,410 frames"},
    {"filter_release", "byte × 441 frames"},
    {"filter_amount", "byte / 255 × 44,100 − 22,050 Hz"},
    {"lfo_rate", "byte / 255 × 5.093 Hz"},
    {"lfo_amount", "byte / 255 × 44,100 − 22,050 Hz"},
    {"glide", "0 alternate voices, else glide byte × 510 frames"},
    {"centring", "byte / 255: 0 spreads copies, 1 centres them"},
};

constexpr UnitTypeInfo kNoUnit{"", UnitKind::kNone, 0, 0, false, 0, -1, {}, {}};

constexpr std::array<UnitTypeInfo, 21> kTypes{{
    {"MasterTrack", UnitKind::kMasterTrack, 0, 0, false, 0, -1, {}, {}},
    {"DrumSynth", UnitKind::kInstrument, 14, 3, false, 17, -1, kDrumSynthColumns, kDrumSynthTriggers},
    {"Clipper", UnitKind::kEffect, 2, 0, false, 2, -1, kClipperColumns, {}},
    {"MonoSynth", UnitKind::kInstrument, 10, 1, false, 11, -1, kMonoSynthColumns, kNoteColumn},
    {"Filter", UnitKind::kEffect, 3, 0, false, 3, -1, kFilterColumns, {}},
    {"Delay", UnitKind::kAlwaysOn, 10, 0, false, 10, -1, kDelayColumns, {}},
    {"Compressor", UnitKind::kEffect, 3, 0, true, 3, -1, kCompressorColumns, {}},
    {"WavetableSynth", UnitKind::kInstrument, 17, 1, true, 27, 10, kWavetableSynthColumns, kNoteColumn},
    {"Chorus", UnitKind::kEffect, 3, 0, false, 3, -1, kChorusColumns, {}},
    {"Equalizer", UnitKind::kEffect, 9, 0, false, 9, -1, kEqualizerColumns, {}},
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    {"Folder", UnitKind::kEffect, 3, 0, true, 3, -1, kFolderColumns, {}},
    {"Reverb", UnitKind::kAlwaysOn, 5, 0, true, 5, -1, kReverbColumns, {}},
    {"BandLimitedSynth", UnitKind::kInstrument, 13, 1, true, 23, 10, kBandLimitedSynthColumns, kNoteColumn},
    {"Sampler", UnitKind::kInstrument, 0, 5, true, 50, 10, {}, kSamplerVoiceColumns},
    {"Glitch", UnitKind::kEffect, 8, 0, true, 8, -1, kGlitchColumns, {}},
    {"UnisonSynth", UnitKind::kInstrument, 29, 1, true, 39, 10, kUnisonSynthColumns, kNoteColumn},
}};

}  // namespace

const UnitTypeInfo& UnitType(std::uint8_t type) { return type < kTypes.size() ? kTypes[type] : kNoUnit; }

int ColumnCount(std::uint8_t type, int voices) {
  const UnitTypeInfo& info = UnitType(type);
  return info.parameter_columns + info.note_columns * (info.voiced ? voices : 1);
}

int UnitTypeByName(std::string_view class_name) {
  if (class_name.empty()) return -1;
  for (std::size_t t = 0; t < kTypes.size(); ++t) {
    if (kTypes[t].class_name == class_name) return static_cast<int>(t);
  }
  return -1;
}

}  // namespace qel
