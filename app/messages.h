// qelwav's messages and exit statuses: every step of the data path says
// what went wrong, where and why, and ends the program with one of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module.
constexpr int kExitIo = 1;
constexpr int kExitBadInput = 2;

// Each step of the data path either lets the program go on (nothing) or ends
// it with this exit status, having said why.
using ExitStatus = std::optional<int>;

// "qelwav: WHERE: WHAT" on standard error. Names and paths come from the
// user and the song source: escaped, so none reaches the terminal with a
// control character in it.
void Complain(const std::string& where, const std::string& what);

// Each warning as "qelwav: WHERE: warning: TEXT".
void Warn(const std::string& where, const std::vector<std::string>& warnings);

// An output's failure at a moment when memory is out ends the program as
// running out of memory anywhere else does (libsndfile's and the codecs' own
// allocations do not go through `new`), and so does one whose text says that
// the codec's own allocation failed.
void EndIfOutOfMemory(const std::string& error);

// A render's closing word on the samples clamped to its output's range, the
// mix's or a stem's; nothing when none was.
void ReportClipping(const std::string& where, std::uint64_t clipped_samples, std::int64_t first_clipped_row);
void ReportStemClipping(const std::string& where, std::uint64_t clipped_samples, std::int64_t first_clipped_row);

}  // namespace qel
