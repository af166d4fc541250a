// SPDX-License-Identifier: Apache-2.0
#include "host/cli/Help.h"

#include <sstream>

namespace kestrel {
namespace {

// Where the right column starts.
constexpr std::size_t kColumn = 24;

// Left, indented by two, and Right wrapped beside it from kColumn on; when Left leaves no room,
// Right starts on the next line.
std::string TwoColumns(const std::string& Left, const std::string& Right) {
  std::string Out = "  " + Left;
  // The right column gets 80 - 24 = 56 characters a line.
  const std::vector<std::string> Lines = WrapText(Right, kHelpWidth - kColumn);
  if (Lines.empty()) return Out + "\n";
  // At least two spaces must part the columns. A Left of 20 characters makes 22, and 22 + 2 = 24
  // still fits; one of 21 sends Right to the next line.
  if (Out.size() + 2 > kColumn)
    Out += "\n" + std::string(kColumn, ' ');
  else
    Out += std::string(kColumn - Out.size(), ' ');
  // The first line goes where the padding above ended, so only the later ones are indented here.
  for (std::size_t I = 0; I < Lines.size(); ++I)
    Out += (I ? std::string(kColumn, ' ') : std::string()) + Lines[I] + "\n";
  return Out;
}

// Each wrapped line gets its own newline; empty text gives an empty string, not a blank line.
std::string Paragraphs(const std::string& Text) {
  std::string Out;
  for (const std::string& Line : WrapText(Text, kHelpWidth)) Out += Line + "\n";
  return Out;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& Text, std::size_t Width) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Paragraph; std::getline(In, Paragraph);) {
    // The empty line goes in before a paragraph, not after it, so the text never ends in one that
    // only separates.
    if (!Lines.empty()) Lines.emplace_back();
    std::istringstream Words(Paragraph);
    std::string Line;
    for (std::string Word; Words >> Word;) {
      // The 1 is the space before the word: at Width 10, "hello" and "world" need 5 + 1 + 5 = 11
      // and are split. The test for an empty Line keeps a word longer than Width from pushing an
      // empty line first.
      if (!Line.empty() && Line.size() + 1 + Word.size() > Width) {
        Lines.push_back(Line);
        Line.clear();
      }
      Line += (Line.empty() ? "" : " ") + Word;
    }
    if (!Line.empty()) Lines.push_back(Line);
  }
  return Lines;
}

// The mode passed in is ignored: groups and commands are laid out as Normal whatever the caller
// asks for.
std::string THelpFormatter::make_help(const CLI::App* App, std::string Name,
                                      CLI::AppFormatMode) const {
  std::string Out = make_usage(App, Name);
  if (!App->get_description().empty()) Out += Paragraphs(App->get_description());
  Out += make_positionals(App);
  Out += make_groups(App, CLI::AppFormatMode::Normal);
  Out += make_subcommands(App, CLI::AppFormatMode::Normal);
  return Out + "\n" + make_footer(App);
}

std::string THelpFormatter::make_usage(const CLI::App* App, std::string Name) const {
  std::string Out = "Usage: " + Name;
  if (!App->get_options([](const CLI::Option* O) { return O->nonpositional(); }).empty())
    Out += " [OPTION]...";
  for (const CLI::Option* O :
       App->get_options([](const CLI::Option* O) { return O->get_positional(); }))
    Out += " " + make_option_usage(O);
  // With a filter argument, even an empty one, CLI11 gives all the subcommands defined; without
  // it, only those parsed.
  if (!App->get_subcommands({}).empty()) Out += " COMMAND [ARG]...";
  return Out + "\n";
}

std::string THelpFormatter::make_option(const CLI::Option* Opt, bool IsPositional) const {
  return TwoColumns(make_option_name(Opt, IsPositional) + make_option_opts(Opt),
                    make_option_desc(Opt));
}

std::string THelpFormatter::make_option_name(const CLI::Option* Opt, bool IsPositional) const {
  if (IsPositional) return Opt->get_name(true, false);
  std::string Names;
  // Short names come first, and the separator depends on Names being empty, so the loops together
  // give "-h, --help" or just "--version".
  for (const std::string& S : Opt->get_snames()) Names += (Names.empty() ? "-" : ", -") + S;
  for (const std::string& L : Opt->get_lnames()) Names += (Names.empty() ? "--" : ", --") + L;
  return Names;
}

std::string THelpFormatter::make_option_opts(const CLI::Option* Opt) const {
  // A type size of 0 means that the option takes no value, so there is no value name to show.
  if (Opt->get_positional() || Opt->get_type_size() == 0) return "";
  return " " + Opt->get_type_name();
}

std::string THelpFormatter::make_option_desc(const CLI::Option* Opt) const {
  std::string Desc = Opt->get_description();
  // The mark is for named options only; a required positional is listed without it.
  if (!Opt->get_positional() && Opt->get_required()) Desc += " (required)";
  if (!Opt->get_default_str().empty()) Desc += " (default: " + Opt->get_default_str() + ")";
  return Desc;
}

std::string THelpFormatter::make_subcommand(const CLI::App* Sub) const {
  return TwoColumns(Sub->get_name(), Sub->get_description());
}

std::string THelpFormatter::make_footer(const CLI::App* App) const {
  return App->get_footer().empty() ? "" : Paragraphs(App->get_footer());
}

}  // namespace kestrel
