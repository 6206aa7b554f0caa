// The --help layout shared by qelwav and qelsong: each option with its value's
// name and range, without the parser's lists of the options it needs or
// excludes (the descriptions say "with --info:" where one needs another, and
// a conflict is named when it is made), in the groups the program gives.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
#include <string>

namespace qel {

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::ostringstream out;
    if (!opt->get_option_text().empty()) {
      out << " " << opt->get_option_text();
    } else if (opt->get_type_size() != 0) {
      if (!opt->get_type_name().empty()) out << " " << get_label(opt->get_type_name());
      if (!opt->get_default_str().empty()) out << "=" << opt->get_default_str();
      if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out << " ...";
    }
    return out.str();
  }
};

inline void UseHelpFormatter(CLI::App& app) {
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(32);
  app.formatter(formatter);
}

}  // namespace qel
