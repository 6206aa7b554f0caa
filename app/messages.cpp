// qelwav's messages on standard error.
#include "app/messages.h"

#include <cstdio>

#include "app/printable.h"

namespace qel {

void Complain(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "qelwav: %s: %s\n", Printable(where).c_str(), Printable(what).c_str());
}

void Warn(const std::string& where, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) Complain(where, "warning: " + warning);
}

}  // namespace qel
