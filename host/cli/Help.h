// SPDX-License-Identifier: Apache-2.0
// The layout of kestrel-host's --help, as the GNU tools lay theirs out: the usage line, the
// description, then the arguments, the options and the commands in two columns, every line
// wrapped at 80 columns, each option with its plain value name ("--frames N") and its default.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrel {

// The widest line of the help.
inline constexpr std::size_t kHelpWidth = 80;

// Text broken at spaces into lines of at most Width characters (a longer word stands alone);
// a newline in Text starts a new paragraph, an empty line between them.
std::vector<std::string> WrapText(const std::string& Text, std::size_t Width);

class THelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* App, std::string Name,
                        CLI::AppFormatMode Mode) const override;
  std::string make_usage(const CLI::App* App, std::string Name) const override;
  std::string make_option(const CLI::Option* Opt, bool IsPositional) const override;
  std::string make_option_name(const CLI::Option* Opt, bool IsPositional) const override;
  std::string make_option_opts(const CLI::Option* Opt) const override;
  std::string make_option_desc(const CLI::Option* Opt) const override;
  std::string make_subcommand(const CLI::App* Sub) const override;
  std::string make_footer(const CLI::App* App) const override;
};

}  // namespace kestrel
