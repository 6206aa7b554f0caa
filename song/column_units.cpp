// Unit values and enumeration names of song cells, read to bytes through the
// columns' own scalings and written back.
#include "song/column_units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/audio_frame.h"
#include "dsp/exact_math.h"

namespace qel {
namespace {

// A number and the unit word written after it ("2.7", "khz"), or a note
// value (a/b, dotted) counted in beats.
struct Spelled {
  double number = 0.0;
  std::string unit;  // lower case: "hz", "khz", "ms", "s", "db", "%", "st", "ct", "beats", "bars"
};

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool IsWord(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// "1/8", "3/16", "1/8." (dotted: half as long again), in beats of a quarter
// note.
std::optional<double> NoteValueBeats(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const bool dotted = s.ends_with('.');
  const std::string_view over = s.substr(slash + 1, s.size() - slash - 1 - (dotted ? 1 : 0));
  int count = 0;
  int division = 0;
  const auto a = std::from_chars(s.data(), s.data() + slash, count);
  const auto b = std::from_chars(over.data(), over.data() + over.size(), division);
  if (a.ec != std::errc() || a.ptr != s.data() + slash || b.ec != std::errc() || b.ptr != over.data() + over.size() ||
      count <= 0 || division <= 0) {
    return std::nullopt;
  }
  return 4.0 * count / division * (dotted ? 1.5 : 1.0);
}

std::optional<Spelled> Spell(std::string_view token) {
  const std::string s = Lower(token);
  if (const std::optional<double> beats = NoteValueBeats(s)) return Spelled{*beats, "beats"};
  std::size_t start = s.starts_with('+') ? 1 : 0;
  double number = 0.0;
  const auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), number);
  if (ec != std::errc() || !std::isfinite(number)) return std::nullopt;
  if (start == 1 && s.size() > 1 && s[1] == '-') return std::nullopt;
  std::string unit(end, s.data() + s.size());
  if (unit == "beat") unit = "beats";
  if (unit == "bar") unit = "bars";
  static constexpr std::string_view kUnits[] = {"hz", "khz", "ms", "s", "db", "%", "st", "ct", "beats", "bars"};
  for (std::string_view u : kUnits) {
    if (unit == u) return Spelled{number, unit};
  }
  return std::nullopt;
}

// The spellings a quantity takes, for messages.
std::string_view Expected(Quantity q) {
  switch (q) {
    case Quantity::kFraction:
      return "a percentage (\"40%\") or a level in dB (\"-6 dB\")";
    case Quantity::kGain:
      return "a gain in dB (\"+6 dB\") or a percentage (\"150%\")";
    case Quantity::kFrequency:
      return "a frequency (\"800 Hz\", \"2.7 kHz\")";
    case Quantity::kFrames:
    case Quantity::kSeconds:
      return "a time (\"120 ms\", \"1.5 s\") or a note value at the song's tempo (\"1/8\", \"1/8.\", \"2 beats\", "
             "\"1 bar\")";
    case Quantity::kSemitones:
      return "an interval (\"-12 st\", \"+25 ct\")";
    case Quantity::kNames:
      return "one of its names";
    case Quantity::kNone:
      break;
  }
  return "a byte 0..255 (it takes no units)";
}

// The spelled value in the range's own scale: Hz, frames, seconds, a fraction
// or factor, semitones. nullopt when the unit does not fit the quantity.
std::optional<double> InScale(const Spelled& v, Quantity q, const UnitTempo& tempo) {
  const double beat_seconds = 60.0 / tempo.beats_per_minute;
  std::optional<double> seconds;
  if (v.unit == "ms") seconds = v.number / 1000.0;
  if (v.unit == "s") seconds = v.number;
  if (v.unit == "beats") seconds = v.number * beat_seconds;
  if (v.unit == "bars") seconds = v.number * tempo.beats_per_bar * beat_seconds;
  switch (q) {
    case Quantity::kFraction:
    case Quantity::kGain:
      if (v.unit == "%") return v.number / 100.0;
      // The engine's own power, so a level compiles to the same byte on
      // every machine.
      if (v.unit == "db") return PowDouble(10.0, v.number / 20.0);
      return std::nullopt;
    case Quantity::kFrequency:
      if (v.unit == "hz") return v.number;
      if (v.unit == "khz") return v.number * 1000.0;
      return std::nullopt;
    case Quantity::kFrames:
      if (seconds) return *seconds * kSampleRateHz;
      return std::nullopt;
    case Quantity::kSeconds:
      return seconds;
    case Quantity::kSemitones:
      if (v.unit == "st") return v.number;
      if (v.unit == "ct") return v.number / 100.0;
      return std::nullopt;
    case Quantity::kNone:
    case Quantity::kNames:
      break;
  }
  return std::nullopt;
}

std::string Number(double value, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  std::string s = text;
  return s == "-0" ? "0" : s;
}

// With a + on a rise, as intervals and gains are said: "+12 st", "+6 dB".
std::string Signed(double value, int digits) {
  const std::string s = Number(value, digits);
  return value > 0.0 && s != "0" ? "+" + s : s;
}

// `value` in the scale's unit said in the family of `unit` ("khz" or "hz"
// for frequencies, "ms" or "s" for times, "db" or "%" for levels), with
// `digits` significant digits and the unit word as written in songs.
std::string InUnit(double value, Quantity q, std::string_view unit, int digits, bool spaced) {
  const std::string gap = spaced ? " " : "";
  switch (q) {
    case Quantity::kFraction:
    case Quantity::kGain:
      if (unit == "db") {
        if (value <= 0.0) return "";
        return Signed(20.0 * std::log10(value), digits) + gap + "dB";
      }
      return Number(value * 100.0, digits) + "%";
    case Quantity::kFrequency:
      if (unit == "khz" || (unit.empty() && std::fabs(value) >= 1000.0)) {
        return Number(value / 1000.0, digits) + gap + "kHz";
      }
      return Number(value, digits) + gap + "Hz";
    case Quantity::kFrames:
    case Quantity::kSeconds: {
      const double seconds = q == Quantity::kFrames ? value / kSampleRateHz : value;
      if (unit == "s" || (unit.empty() && seconds >= 1.0)) return Number(seconds, digits) + gap + "s";
      return Number(seconds * 1000.0, digits) + gap + "ms";
    }
    case Quantity::kSemitones:
      if (unit == "ct") return Signed(value * 100.0, digits) + gap + "ct";
      return Signed(value, digits) + gap + "st";
    case Quantity::kNone:
    case Quantity::kNames:
      break;
  }
  return "";
}

// The unit a spelled token is said back in: its own, or for beats and bars
// the time family.
std::string FamilyOf(std::string_view written) {
  const std::optional<Spelled> v = Spell(written);
  if (!v) return "";
  if (v->unit == "beats" || v->unit == "bars") return "ms";
  return v->unit;
}

// The unit family a value is said in when nothing was written: levels and
// gains, amplitudes, in dB (silence in percent), other fractions in percent;
// frequencies and times in the unit that fits their size.
std::string_view SaidIn(const ColumnRange& range, Quantity q, double value) {
  if ((q == Quantity::kGain || range.unit == "level") && value > 0.0) return "db";
  return q == Quantity::kFraction || q == Quantity::kGain ? "%" : "";
}

}  // namespace

Quantity ColumnQuantity(const ColumnRange& range) {
  if (range.kind == RangeKind::kEnumeration && !range.names.empty()) return Quantity::kNames;
  if (range.kind != RangeKind::kScaled) return Quantity::kNone;
  const std::string_view u = range.unit;
  // A fraction spans 0..1; other unitless scalings (a curve shape) take bytes.
  const auto within_one = [&](std::uint8_t b) { return range.scale(b) >= 0.0 && range.scale(b) <= 1.0; };
  const bool fraction_unit = u.empty() || u == "level" || u == "frames per frame";
  if (fraction_unit && within_one(range.low) && within_one(range.high)) return Quantity::kFraction;
  if (fraction_unit) return Quantity::kNone;
  if (u == "× gain") return Quantity::kGain;
  if (u == "Hz") return Quantity::kFrequency;
  if (u == "frames") return Quantity::kFrames;
  if (u == "s") return Quantity::kSeconds;
  if (u == "semitones") return Quantity::kSemitones;
  return Quantity::kNone;
}

bool IsUnitSpelling(std::string_view token) {
  if (token.empty() || token[0] == '$' || token.find_first_not_of('.') == std::string_view::npos) return false;
  if (token.find_first_not_of("0123456789") == std::string_view::npos) return false;
  return IsWord(token) || std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '+' ||
         token[0] == '.';
}

namespace {

// The byte an enumeration's name stands for, case aside.
std::optional<std::uint8_t> ParseName(std::string_view token, const ColumnRange& range, std::string_view name,
                                      std::string* error) {
  const std::string word = Lower(token);
  std::string names;
  for (std::size_t i = 0; i < range.names.size(); ++i) {
    if (word == range.names[i]) return static_cast<std::uint8_t>(range.low + i);
    names += (i == 0 ? "" : ", ") + std::string(range.names[i]);
  }
  *error = "\"" + std::string(token) + "\" is not a value of " + std::string(name) + ": expected " + names +
           " or a byte 0..255";
  return std::nullopt;
}

// The byte of range.low..range.high whose scaled value is nearest `target`,
// the lower of two equally near. nullopt, with `error` naming the span in the
// family of `token`, when the target lies beyond an end by more than the step
// to its neighbour; within that step the end byte is the nearest, so "0 dB"
// reaches a level's 254 (255 keeps the setting, so full scale is out of
// reach).
std::optional<std::uint8_t> NearestByte(double target, const ColumnRange& range, Quantity q, std::string_view token,
                                        std::string_view name, std::string* error) {
  const auto value = [&](int b) { return range.scale(static_cast<std::uint8_t>(b)); };
  int best = range.low;
  int lowest = range.low;
  int highest = range.low;
  for (int b = range.low; b <= range.high; ++b) {
    if (std::fabs(value(b) - target) < std::fabs(value(best) - target)) best = b;
    if (value(b) < value(lowest)) lowest = b;
    if (value(b) > value(highest)) highest = b;
  }
  const auto step_at = [&](int b) {
    const int n = b < range.high ? b + 1 : b - 1;
    return n < range.low ? 0.0 : std::fabs(value(b) - value(n));
  };
  if (target >= value(lowest) - step_at(lowest) && target <= value(highest) + step_at(highest)) {
    return static_cast<std::uint8_t>(best);
  }
  const std::string family = FamilyOf(token);
  const std::string low = InUnit(value(lowest), q, family, 4, true);
  *error = "\"" + std::string(token) + "\" is out of range for " + std::string(name) + ": it takes " +
           (low.empty() ? "-inf dB" : low) + " .. " + InUnit(value(highest), q, family, 4, true);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> ParseUnitValue(std::string_view token, const ColumnRange& range, std::string_view name,
                                           const UnitTempo& tempo, std::string* error) {
  const Quantity q = ColumnQuantity(range);
  const std::optional<Spelled> spelled = Spell(token);
  if (IsWord(token) && !spelled && q == Quantity::kNames) return ParseName(token, range, name, error);
  const std::optional<double> target = spelled ? InScale(*spelled, q, tempo) : std::nullopt;
  if (!target) {
    *error = "\"" + std::string(token) + "\" in column " + std::string(name) + ": expected " +
             std::string(Expected(q)) + (q == Quantity::kNone || q == Quantity::kNames ? "" : ", or a byte 0..255");
    return std::nullopt;
  }
  return NearestByte(*target, range, q, token, name, error);
}

std::string DescribeByte(std::uint8_t byte, const ColumnRange& range, std::string_view written,
                         const UnitTempo& tempo) {
  const Quantity q = ColumnQuantity(range);
  // Bytes outside the range are not on the scaling (an Equalizer cut, a
  // glide of 0): their column's remark says what they do.
  if (q == Quantity::kNone || byte < range.low || byte > range.high) return "";
  if (q == Quantity::kNames) {
    const int i = byte - range.low;
    return i >= 0 && i < static_cast<int>(range.names.size()) ? std::string(range.names[static_cast<std::size_t>(i)])
                                                              : "";
  }
  const double value = range.scale(byte);
  std::string s = InUnit(value, q, written.empty() ? SaidIn(range, q, value) : FamilyOf(written), 4, true);
  if (s.empty()) s = q == Quantity::kFraction || q == Quantity::kGain ? "-inf dB" : "";
  if (q == Quantity::kFrames || q == Quantity::kSeconds) {
    const double seconds = q == Quantity::kFrames ? value / kSampleRateHz : value;
    s += " = " + Number(seconds * tempo.beats_per_minute / 60.0, 4) + " beats";
  }
  return s;
}

std::string UnitSpelling(std::uint8_t byte, const ColumnRange& range, bool spaced) {
  const Quantity q = ColumnQuantity(range);
  if (q == Quantity::kNone || byte < range.low || byte > range.high) return "";
  std::string error;
  if (q == Quantity::kNames) {
    const std::string name(range.names[static_cast<std::size_t>(byte - range.low)]);
    return ParseUnitValue(name, range, "", UnitTempo{}, &error) == byte ? name : "";
  }
  const double value = range.scale(byte);
  const std::string_view family = SaidIn(range, q, value);
  for (int digits = 3; digits <= 12; ++digits) {
    const std::string text = InUnit(value, q, family, digits, spaced);
    if (text.empty() || text.find_first_of("en") != std::string::npos) return "";
    if (ParseUnitValue(text, range, "", UnitTempo{}, &error) == byte) return text;
  }
  return "";
}

std::string UnitSpan(const ColumnRange& range) {
  const Quantity q = ColumnQuantity(range);
  if (q == Quantity::kNone || q == Quantity::kNames) return "";
  double lowest = range.scale(range.low);
  double highest = lowest;
  for (int b = range.low; b <= range.high; ++b) {
    lowest = std::min(lowest, range.scale(static_cast<std::uint8_t>(b)));
    highest = std::max(highest, range.scale(static_cast<std::uint8_t>(b)));
  }
  auto span = [&](std::string_view family) {
    const std::string low = InUnit(lowest, q, family, 3, true);
    return (low.empty() ? std::string("-inf") : low) + " .. " + InUnit(highest, q, family, 3, true);
  };
  switch (q) {
    case Quantity::kFraction:
      return span("db") + " (" + span("%") + ")";
    case Quantity::kGain:
      return span("db");
    case Quantity::kFrames:
    case Quantity::kSeconds: {
      // Times shorter than a fifth of a beat are not counted in beats.
      const double to_beats = (q == Quantity::kFrames ? 1.0 / kSampleRateHz : 1.0) * 120.0 / 60.0;
      if (highest * to_beats < 0.2) return span("");
      return span("") + " (" + Number(lowest * to_beats, 3) + " .. " + Number(highest * to_beats, 3) +
             " beats at 120 BPM)";
    }
    default:
      return span("");
  }
}

std::string UnitExample(const ColumnRange& range) {
  for (int b : {(range.low + range.high) / 2, static_cast<int>(range.high), static_cast<int>(range.low)}) {
    if (std::string s = UnitSpelling(static_cast<std::uint8_t>(b), range, true); !s.empty()) return s;
  }
  return "";
}

}  // namespace qel
