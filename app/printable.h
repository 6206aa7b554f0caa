// Text from outside the program (a song source's names, a command-line
// argument, a file name) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// `text` with every control character written out as an escape, so that no
// name can move the cursor, clear the screen or start a line of its own: \n,
// \r and \t as in C, other C0 controls, DEL and the C1 controls (UTF-8
// C2 80 to C2 9F, which some terminals obey like ESC [) as \xNN for each byte.
// `keep_newlines` leaves '\n' as it is, for text whose lines are its own.
// Everything else, UTF-8 included, passes unchanged.
std::string Printable(std::string_view text, bool keep_newlines = false);

}  // namespace qel
