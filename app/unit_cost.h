// What --info's time estimate is made of: each unit type's cost per frame,
// measured by the benchmark (bench/unit_costs.cpp) into app/measured_costs.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel {

// Nanoseconds per frame of one unit of a type, on one thread: a part for the
// unit whenever it renders, a part for each note column while it sounds, and
// a part for each copy of each sounding column (types with a copies column).
struct UnitCost {
  std::uint8_t type;
  std::string_view class_name;  // the registry's name of `type` when measured
  double per_frame;
  double per_sounding_column;
  double per_copy;
};

// A one-thread render timed when the costs were measured, to hold the
// estimate against: the built-in song and the benchmark's heavy modules
// (bench/check_modules.h).
struct MeasuredRender {
  std::string_view module;
  double seconds;
};

}  // namespace qel
