// The one-line message for a command-line mistake, shared by qelwav and
// qelsong: an argument nobody takes is named as an unknown option when it
// looks like one, instead of the parser's list of every word left over.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qel {

inline std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> left = app.remaining(true);
    for (const std::string& word : left) {
      if (word.size() > 1 && word[0] == '-') return "unknown option " + word.substr(0, word.find('='));
    }
    if (!left.empty()) return "unexpected argument \"" + left.front() + "\"";
  }
  return error.what();
}

}  // namespace qel
