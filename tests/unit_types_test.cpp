// The unit type table and the column tables it is built from.
#include "engine/unit_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "engine/create_unit.h"
#include "engine/unit.h"
#include "song/column_reference.h"

namespace qel {
namespace {

bool IsIdentifier(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Song sources name columns by these names and read note notation by the
// role, so a name clash, a name the grid syntax cannot hold or a note column
// among the parameters would break the compiler; a parameter default of 255
// would mean "leave as it is" and set nothing.
TEST(UnitTypesTest, EveryColumnTableIsWellFormed) {
  for (int t = 0; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    SCOPED_TRACE(std::string(info.class_name) + " (type " + std::to_string(t) + ")");
    EXPECT_EQ(info.parameter_columns, static_cast<int>(info.parameters.size()));
    EXPECT_EQ(info.note_columns, static_cast<int>(info.notes.size()));
    if (info.kind == UnitKind::kNone) {
      EXPECT_TRUE(info.parameters.empty() && info.notes.empty());
      continue;
    }
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < info.parameters.size(); ++i) {
      const ColumnInfo& c = info.parameters[i];
      EXPECT_EQ(c.index, static_cast<int>(i)) << c.name;
      EXPECT_NE(c.role, ColumnRole::kNote) << c.name;
      EXPECT_NE(c.default_value, kNoChange) << c.name;
      EXPECT_FALSE(c.meaning.empty()) << c.name;
      EXPECT_TRUE(IsIdentifier(c.name)) << c.name;
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
    for (std::size_t i = 0; i < info.notes.size(); ++i) {
      const ColumnInfo& c = info.notes[i];
      EXPECT_EQ(c.index, static_cast<int>(i)) << c.name;
      EXPECT_FALSE(c.meaning.empty()) << c.name;
      EXPECT_TRUE(IsIdentifier(c.name)) << c.name;
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
  }
}

// Every byte's entry agrees with itself: a class has a factory and a name
// that finds it again, bytes past the registry have no class, and a type's
// slot cell and copies column lie inside its tables.
TEST(UnitTypesTest, EveryRegisteredTypeIsComplete) {
  const std::size_t registered = RegisteredUnitTypes().size();
  for (int t = 0; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    SCOPED_TRACE(std::string(info.class_name) + " (type " + std::to_string(t) + ")");
    const bool has_class = info.kind != UnitKind::kNone && info.kind != UnitKind::kMasterTrack;
    EXPECT_EQ(info.create != nullptr, has_class);
    if (static_cast<std::size_t>(t) >= registered) {
      EXPECT_EQ(info.kind, UnitKind::kNone);
    } else if (info.kind != UnitKind::kNone) {
      EXPECT_EQ(UnitTypeByName(info.class_name), t);
    }
    const UnitTraits& traits = info.traits;
    EXPECT_EQ(traits.slot_cell >= 0, traits.sample_bank);
    if (traits.sample_bank) {
      EXPECT_LT(traits.slot_cell, info.note_columns);
    }
    EXPECT_EQ(traits.copies != nullptr, traits.copies_column >= 0);
    if (traits.copies != nullptr) {
      EXPECT_LT(traits.copies_column, info.parameter_columns);
      for (int b = 0; b < 255; ++b) EXPECT_GE(traits.copies(static_cast<std::uint8_t>(b)), 1) << b;
    }
  }
  EXPECT_NE(UnitType(static_cast<std::uint8_t>(registered - 1)).kind, UnitKind::kNone) << "the last entry has a class";
}

// Every column's range fits its role: parameters take 0..254 (255 keeps the
// setting), a scaling gives finite figures over its bytes, and an
// enumeration names each of its values once.
TEST(UnitTypesTest, EveryColumnRangeFitsItsColumn) {
  for (int t = 0; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    SCOPED_TRACE(std::string(info.class_name));
    for (const auto& group : {info.parameters, info.notes}) {
      for (const ColumnInfo& c : group) {
        SCOPED_TRACE(std::string(c.name));
        const ColumnRange& r = c.range;
        EXPECT_LE(r.low, r.high);
        // A sample bank's player takes its cells as they stand: 255 is a value there.
        if (c.role == ColumnRole::kParameter && !info.traits.sample_bank && r.kind != RangeKind::kIgnored) {
          EXPECT_LE(r.high, kLastSetting);
        }
        EXPECT_EQ(r.kind == RangeKind::kNote, c.role == ColumnRole::kNote);
        EXPECT_EQ(r.scale != nullptr, r.kind == RangeKind::kScaled);
        EXPECT_EQ(c.in_words.empty(), r.kind == RangeKind::kIgnored) << "what the column does, in words";
        if (r.kind == RangeKind::kScaled) {
          for (int b = r.low; b <= r.high; ++b) EXPECT_TRUE(std::isfinite(r.scale(static_cast<std::uint8_t>(b)))) << b;
        }
        if (r.kind == RangeKind::kEnumeration) {
          EXPECT_EQ(r.names.size(), static_cast<std::size_t>(r.high - r.low + 1));
          const std::set<std::string_view> names(r.names.begin(), r.names.end());
          EXPECT_EQ(names.size(), r.names.size()) << "a name given twice";
        }
      }
    }
  }
}

// Evaluates the arithmetic a meaning text writes for a byte: numbers (with
// thousands commas), `byte`, + − × / mod ^ ², parentheses. The formula is the
// first run of the text that reads as one and names `byte` ("gain = byte /
// 25.5 + 1", "(byte / 255)² × 22,050 Hz", "step 2^(byte mod 32), in ...");
// the words after it are its unit. nullopt when the text has none.
class MeaningFormula {
 public:
  static std::optional<double> Evaluate(std::string_view text, double byte) {
    // Two pieces: "A up to N ..., B above ...".
    if (const std::size_t up_to = text.find(" up to "); up_to != std::string_view::npos) {
      const std::size_t comma = text.find(", ", up_to);
      if (comma != std::string_view::npos) {
        const double limit = std::stod(std::string(text.substr(up_to + 7)));
        return Evaluate(byte <= limit ? text.substr(0, up_to) : text.substr(comma + 2), byte);
      }
    }
    for (std::size_t start = 0; start < text.size(); ++start) {
      if (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1]))) continue;
      MeaningFormula f(text.substr(start), byte);
      const std::optional<double> v = f.Sum();
      if (v && f.named_byte_) return v;
    }
    return std::nullopt;
  }

 private:
  MeaningFormula(std::string_view text, double byte) : s_(text), byte_(byte) {}

  void Space() {
    while (!s_.empty() && s_[0] == ' ') s_.remove_prefix(1);
  }
  bool Take(std::string_view word) {
    Space();
    if (!s_.starts_with(word)) return false;
    s_.remove_prefix(word.size());
    return true;
  }
  std::optional<double> Sum() {
    std::optional<double> v = Product();
    while (v) {
      if (Take("+")) {
        const std::optional<double> r = Product();
        v = r ? std::optional(*v + *r) : std::nullopt;
      } else if (Take("−") || Take("- ")) {
        const std::optional<double> r = Product();
        v = r ? std::optional(*v - *r) : std::nullopt;
      } else {
        break;
      }
    }
    return v;
  }
  std::optional<double> Product() {
    std::optional<double> v = Power();
    while (v) {
      const bool times = Take("×");
      const bool over = !times && Take("/");
      const bool mod = !times && !over && Take("mod ");
      if (!times && !over && !mod) break;
      const std::optional<double> r = Power();
      if (!r) return std::nullopt;
      v = times ? *v * *r : over ? *v / *r : std::fmod(*v, *r);
    }
    return v;
  }
  std::optional<double> Power() {
    std::optional<double> v = Atom();
    while (v) {
      if (Take("²")) {
        v = *v * *v;
      } else if (Take("^")) {
        const std::optional<double> r = Atom();
        v = r ? std::optional(std::pow(*v, *r)) : std::nullopt;
      } else {
        break;
      }
    }
    return v;
  }
  std::optional<double> Atom() {
    Space();
    if (Take("(")) {
      const std::optional<double> v = Sum();
      return v && Take(")") ? v : std::nullopt;
    }
    if (s_.starts_with("byte")) {
      s_.remove_prefix(4);
      named_byte_ = true;
      return byte_;
    }
    std::string digits;
    while (!s_.empty() && (std::isdigit(static_cast<unsigned char>(s_[0])) || s_[0] == '.' ||
                           (s_[0] == ',' && s_.size() > 1 && std::isdigit(static_cast<unsigned char>(s_[1]))))) {
      if (s_[0] != ',') digits += s_[0];
      s_.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    return std::stod(digits);
  }

  std::string_view s_;
  double byte_;
  bool named_byte_ = false;
};

// A column's meaning text cannot drift from its scaling: the formula it
// writes gives what the unit's own function gives, at both ends of the
// range (past a low byte the range's remark says reads as another).
TEST(UnitTypesTest, MeaningFormulasAgreeWithTheScalings) {
  int checked = 0;
  for (int t = 0; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    for (const auto& group : {info.parameters, info.notes}) {
      for (const ColumnInfo& c : group) {
        const ColumnRange& r = c.range;
        if (r.kind != RangeKind::kScaled) continue;
        SCOPED_TRACE(std::string(info.class_name) + " " + std::string(c.name) + ": " + std::string(c.meaning));
        const int low = r.low == 0 && r.other.starts_with("0 ") ? 1 : r.low;
        for (int b : {low, static_cast<int>(r.high)}) {
          const std::optional<double> written = MeaningFormula::Evaluate(c.meaning, b);
          ASSERT_TRUE(written.has_value()) << "the meaning writes no formula of the byte";
          const double scaled = r.scale(static_cast<std::uint8_t>(b));
          const double span = std::max({std::fabs(r.scale(r.low)), std::fabs(r.scale(r.high)), 1e-12});
          EXPECT_NEAR(*written, scaled, 1e-3 * span) << "byte " << b;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 150);
  // The evaluator itself, on the forms the tables use.
  EXPECT_EQ(MeaningFormula::Evaluate("(byte / 255)² × 22,050 Hz", 255), 22050.0);
  EXPECT_EQ(MeaningFormula::Evaluate("gain = byte / 25.5 + 1", 51), 3.0);
  EXPECT_EQ(MeaningFormula::Evaluate("step 2^(byte mod 32), in 1 / 65,536", 33), 2.0);
  EXPECT_EQ(MeaningFormula::Evaluate("0 alternate voices, else glide byte × 510 frames", 2), 1020.0);
  EXPECT_EQ(MeaningFormula::Evaluate("byte − 128 semitones", 100), -28.0);
  EXPECT_EQ(MeaningFormula::Evaluate("byte / 128 up to 128 (a cut), byte − 128 above", 64), 0.5);
  EXPECT_EQ(MeaningFormula::Evaluate("byte / 128 up to 128 (a cut), byte − 128 above", 130), 2.0);
  EXPECT_EQ(MeaningFormula::Evaluate("copies per oscillator", 3), std::nullopt);
}

// The range text of each kind, with figures the scalings give: lengths in
// frames also in seconds (or milliseconds), factors marked ×, remarks after.
TEST(UnitTypesTest, RangeTextShowsWhatTheBytesSpan) {
  struct Case {
    std::uint8_t type;
    int column;  // among the parameters, then the note columns
    std::string text;
  };
  const Case cases[] = {
      {3, 6, "0..254 → 0..21,964 Hz"},
      {3, 8, "0..254 → 0..0.9922 s"},
      {3, 4, "0..254 → −1..0.9844 semitones"},
      {3, 5, "0..4: 0 off, 1 lowpass, 2 highpass, 3 bandpass, 4 notch; 5 a constant, 6..254 as 0"},
      {3, 10, "1..254 NoteByte: C-0..B-9 ($11..$AC); 0 none, 255 off"},
      {5, 4, "0..254 → 340..86,360 frames (0.00771..1.958 s); 0 acts as 1"},
      {5, 6, "ignored"},
      {9, 0, "0..254 → ×0..×20.84 gain"},
      {18, 2, "0..255 → ×0.007812..×1.992 gain; 0 reads as 128"},
      {19, 7, "0..254 → 8..2,032 frames (0.1814..46.08 ms); 0 acts as 1"},
      {20, 0, "1..32 → 1..32 copies; 0 acts as 1, 33..254 as 32"},
      {20, 24, "0..254 → −22,050..21,877 Hz"},
  };
  for (const Case& c : cases) {
    const UnitTypeInfo& info = UnitType(c.type);
    const auto p = static_cast<std::size_t>(info.parameter_columns);
    const auto i = static_cast<std::size_t>(c.column);
    const ColumnInfo& column = i < p ? info.parameters[i] : info.notes[i - p];
    EXPECT_EQ(RangeText(column.range), c.text) << info.class_name << " " << column.name;
  }
}

// No default puts a unit into a case its synthesis leaves undefined: a
// release of 0 (0/0 at the first release value), a divisor or a length of 0,
// a unison count outside 1..32, a resonance of 0, a shape or mode past the
// table. A song that writes nothing for these columns stays defined.
TEST(UnitTypesTest, DefaultsAvoidTheUndefinedSettings) {
  struct Case {
    const char* type;
    const char* column;
    int first;  // the undefined bytes first..last
    int last;
  };
  const Case cases[] = {
      {"UnisonSynth", "unison", 0, 0},
      {"UnisonSynth", "unison", 33, 254},
      {"UnisonSynth", "osc1_shape", 6, 254},
      {"UnisonSynth", "osc2_shape", 6, 254},
      {"UnisonSynth", "osc3_shape", 6, 254},
      {"UnisonSynth", "filter_type", 7, 254},
      {"UnisonSynth", "resonance", 0, 0},
      {"UnisonSynth", "amp_release", 0, 0},
      {"UnisonSynth", "filter_release", 0, 0},
      {"WavetableSynth", "release", 0, 0},
      {"WavetableSynth", "osc1_shape", 6, 254},
      {"WavetableSynth", "filter_mode", 5, 254},
      {"BandLimitedSynth", "release", 0, 0},
      {"BandLimitedSynth", "filter_mode", 5, 254},
      {"MonoSynth", "osc1_shape", 6, 254},
      {"MonoSynth", "filter_mode", 5, 254},
      {"Filter", "mode", 5, 254},
      {"Delay", "left_length", 0, 0},
      {"Delay", "right_length", 0, 0},
      {"Glitch", "gate_length", 0, 0},
      {"Glitch", "repeat_length", 0, 0},
      {"Glitch", "hold_interval", 0, 0},
      {"Glitch", "grain_length", 0, 0},
      {"Compressor", "ratio", 0, 0},
      {"Folder", "fold_level", 0, 0},
  };
  for (const Case& c : cases) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(UnitTypeByName(c.type)));
    const auto column = std::find_if(info.parameters.begin(), info.parameters.end(),
                                     [&](const ColumnInfo& k) { return k.name == c.column; });
    ASSERT_NE(column, info.parameters.end()) << c.type << " " << c.column;
    EXPECT_FALSE(column->default_value >= c.first && column->default_value <= c.last)
        << c.type << " " << c.column << " defaults to " << int{column->default_value};
  }
}

// The defaults are a patch that sounds plainly: every instrument given its
// defaults and one note (or trigger) makes a moderate sound, and every effect
// given its defaults passes a moderate input on at a moderate level, each as
// loud as the type's words in the reference say.
TEST(UnitTypesTest, DefaultsMakeEveryUnitSoundPlainly) {
  constexpr int kFrames = kSampleRate / 10;
  constexpr std::uint8_t kMiddleC = 0x41;
  constexpr std::uint8_t kTriggerLevel = 200;
  for (int t = 1; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    if (info.kind == UnitKind::kNone) continue;
    SCOPED_TRACE(std::string(info.class_name));
    RestartRandomSource();
    BuildSharedTables();
    const int voices = info.voiced && info.note_columns > 0 ? 1 : 0;
    // One row: the defaults, then each note cell's note or trigger.
    std::vector<std::uint8_t> cells;
    if (info.traits.sample_bank) cells.push_back(0);  // an empty bank
    for (const ColumnInfo& c : info.parameters) cells.push_back(c.default_value);
    for (const ColumnInfo& c : info.notes) {
      cells.push_back(c.role == ColumnRole::kNote      ? kMiddleC
                      : c.role == ColumnRole::kTrigger ? kTriggerLevel
                                                       : c.default_value);
    }
    ASSERT_EQ(static_cast<int>(cells.size()) - (info.traits.sample_bank ? 1 : 0), ColumnCount(t, voices));
    const std::unique_ptr<Unit> unit = CreateUnit(static_cast<std::uint8_t>(t), 1, cells.data(), voices);
    ASSERT_NE(unit, nullptr);
    unit->Tick();
    // A 441 Hz sine at half scale for the effects to work on.
    std::vector<StereoFrame> buffer(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const float x = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * i / 100.0));
      buffer[static_cast<std::size_t>(i)] = {x, x};
    }
    unit->Render(buffer.data(), kFrames);
    float peak = 0.0f;
    for (const StereoFrame& f : buffer) {
      ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
      peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
    }
    EXPECT_LE(peak, 2.0f);
    // docs/units.md tells musicians how loud each type's defaults are.
    const std::string_view words = TypeInWords(info.class_name);
    if (const std::size_t at = words.find("peaks near "); at != std::string_view::npos) {
      const std::string figure(words.substr(at + std::string_view("peaks near ").size()));
      EXPECT_NEAR(20.0 * std::log10(peak), std::stod(figure[0] == '+' ? figure.substr(1) : figure), 1.0)
          << "the words say: " << words;
    }
    // A sample player without samples has nothing to play.
    if (!info.traits.sample_bank) {
      EXPECT_GE(peak, 0.05f);
    }
  }
}

}  // namespace
}  // namespace qel
