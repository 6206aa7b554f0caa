// Measures each registered unit type's cost per frame and writes the table
// --info's estimate reads (app/measured_costs.h).
#pragma once

#include <string>

namespace qel::bench {

// Times every registered type in its cost modules (bench/check_modules.h),
// fits its costs, holds the estimate they give against one-thread renders of
// the built-in song and the heavy modules (printing each), and writes the
// table to `path`. Returns the process's exit status: 0, or 1 when the file
// cannot be written.
int WriteUnitCosts(const std::string& path);

}  // namespace qel::bench
