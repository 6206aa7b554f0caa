// Values in a column's own units and the names of an enumeration's values:
// what a song source may write in place of a byte ("2.7 kHz", "-6 dB",
// "120 ms", "1/8.", "saw"). A value reads as the byte whose scaling, the
// unit's own function in its column table, comes nearest to it; the
// decompiler writes a byte back in units only when that spelling reads as the
// same byte again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

// What a column's values measure, from its scaling's unit, and so which
// spellings it takes.
enum class Quantity : std::uint8_t {
  kNone,       // bytes only
  kFraction,   // 0..1: "40%", or "-6 dB" as an amplitude
  kGain,       // a factor: "+6 dB", "150%"
  kFrequency,  // Hz: "800 Hz", "2.7 kHz", "-3 kHz"
  kFrames,     // a time in frames at 44,100 a second: "120 ms", "1.5 s", "1/8", "2 beats"
  kSeconds,    // a time in seconds: the same spellings
  kSemitones,  // "-12 st", "+25 ct"
  kNames,      // an enumeration: its value names ("saw")
};

Quantity ColumnQuantity(const ColumnRange& range);

// The song's tempo a note value or a count of beats is timed at.
struct UnitTempo {
  double beats_per_minute = 120.0;
  int beats_per_bar = 4;
};

// Reads `token` (spaces between number and unit allowed) as a value of the
// column `name` with `range`: a name of its enumeration, or a number with a
// unit its quantity takes. Returns the nearest byte of range.low..range.high,
// the lower of two equally near. Returns nullopt and sets `error` when the
// token is written in units the column does not take, or lies outside the
// column's span by more than a step (the message names the span in the unit
// written).
std::optional<std::uint8_t> ParseUnitValue(std::string_view token, const ColumnRange& range, std::string_view name,
                                           const UnitTempo& tempo, std::string* error);

// True when `token` is spelled as a unit value or a name, not as a byte, a
// hex byte, a note or `..`: what ParseUnitValue is for.
bool IsUnitSpelling(std::string_view token);

// What `byte` really gives, in the unit family of `written` (a token
// ParseUnitValue read; empty: the column's own unit): "2.71 kHz", "-6.02 dB",
// "125 ms = 0.25 beats", "saw". Empty for a column without units and for a
// byte outside the range.
std::string DescribeByte(std::uint8_t byte, const ColumnRange& range, std::string_view written, const UnitTempo& tempo);

// The shortest spelling in the column's units that ParseUnitValue reads back
// as `byte`: "2.71 kHz" (or "2.71kHz" when not `spaced`, for grid cells),
// "50%", "120 ms", "saw". Empty when no spelling gives the byte back, such as
// two bytes with one value: the byte itself must be written then.
std::string UnitSpelling(std::uint8_t byte, const ColumnRange& range, bool spaced);

// The column's span in its units for the reference: "0 Hz .. 21.88 kHz",
// "0 ms .. 2.54 s (0 .. 5.08 beats at 120 BPM)", "-inf .. -0.03 dB (0% ..
// 99.6%)". Empty for a column without units.
std::string UnitSpan(const ColumnRange& range);

// A spelling the column takes, for messages: a middle value of its span.
std::string UnitExample(const ColumnRange& range);

}  // namespace qel
