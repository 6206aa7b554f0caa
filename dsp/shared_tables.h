// Builds the global tables every unit reads, in the one order that fixes
// which random draws each receives.
#pragma once

namespace qel {

// The wave tables (their noise shape takes the first 2,048 draws), then the
// curve tables, then the noise table (the next 1,048,576 draws).
void BuildSharedTables();

}  // namespace qel
