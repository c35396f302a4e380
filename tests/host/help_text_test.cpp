// The runner's --help (core/options) and the manual page made from it
// (core/manual_page): the controls in the README's words first, every option
// the parser takes, and roff that says the same.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "manual_page.hpp"
#include "options.hpp"

namespace {

// Turns each run of spaces and newlines into one space, so an entry wrapped over several help
// lines still contains the README's words as one phrase.
std::string collapsed(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \\n]+"), " ");
}

// The rows of the README's tables under "## Controls", cell by cell,
// without the code quotes.
std::vector<std::pair<std::string, std::string>> readme_controls() {
  // QUILLFEN_SOURCE_DIR is a string literal joined to the path at compile time; if the README
  // cannot be opened the loop reads nothing and the test's size assertion fails.
  std::ifstream readme(QUILLFEN_SOURCE_DIR "/README.md");
  std::vector<std::pair<std::string, std::string>> rows;
  bool in_controls = false;
  const std::regex row("^\\| (.+) \\| (.+) \\|$");
  for (std::string line; std::getline(readme, line);) {
    // Every '## ' heading sets the flag afresh, so only rows between '## Controls' and the next
    // level-two heading are kept, from however many tables lie there.
    if (line.starts_with("## ")) in_controls = line == "## Controls";
    std::smatch cells;
    // Only rows of exactly two cells match; the '| ---' separator row matches the pattern too and
    // is dropped here.
    if (!in_controls || !std::regex_match(line, cells, row) || line.starts_with("| ---")) continue;
    // Header rows, whose first cell is 'input' or 'button', are not controls.
    if (cells[1] == "input" || cells[1] == "button") continue;
    rows.emplace_back(std::regex_replace(cells[1].str(), std::regex("`"), ""),
                      std::regex_replace(cells[2].str(), std::regex("`"), ""));
  }
  return rows;
}

// An option counts only where it starts a line indented by two spaces, so options merely mentioned
// inside an entry's text are not collected.
std::vector<std::string> help_options(const std::string& help) {
  std::vector<std::string> options;
  const std::regex option("\\n  (--[a-z-]+)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
    options.push_back((*it)[1]);
  return options;
}

TEST(HostRunnerHelp, BeginsWithTheControlsInTheReadmesWords) {
  const std::string help = quillfen_host::help_text();
  // The Playing section must come before Display and before the first option line.
  const size_t playing = help.find("\n\nPlaying\n");
  ASSERT_NE(playing, std::string::npos) << help;
  EXPECT_LT(playing, help.find("\n\nDisplay\n"));
  EXPECT_LT(playing, help.find("\n  --"));
  const auto controls = readme_controls();
  ASSERT_GE(controls.size(), 16u) << "the README's two tables of controls";
  const std::string flat = collapsed(help);
  for (const auto& [input, action] : controls) {
    EXPECT_NE(flat.find(input), std::string::npos) << input;
    EXPECT_NE(flat.find(action), std::string::npos) << action;
  }
  // Wrapped before the 79th column, and its long entries' texts on lines of
  // their own in the options' column.
  std::istringstream lines(help.substr(playing, help.find("\n\nDisplay\n") - playing));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 78u) << line;
    // A line starting with three spaces continues an entry's text, and that text must start at
    // index 25, the options' column.
    if (line.starts_with("   ")) {
      EXPECT_EQ(line.find_first_not_of(' '), 25u) << line;
    }
  }
  // An input too long for the first column keeps its line to itself, and its text follows on the
  // next line indented 25 spaces.
  EXPECT_NE(help.find("\n  closing the window, Ctrl+C in the terminal\n"
                      "                         quit (the window's place, size and mute are kept)\n"),
            std::string::npos);
}

TEST(HostRunnerHelp, EveryOptionToldIsOneTheRunnerTakes) {
  const std::vector<std::string> options = help_options(quillfen_host::help_text());
  EXPECT_GE(options.size(), 39u);
  for (const std::string& option : options) {
    // Two '1' arguments follow so that an option taking a value has one; only an 'unknown option'
    // error fails the test, and any other complaint is accepted.
    const auto parsed = quillfen_host::parse_command_line({option, "1", "1"});
    EXPECT_EQ(parsed.error.find("unknown option"), std::string::npos) << option << ": " << parsed.error;
  }
}

TEST(HostRunnerManualPage, TellsTheControlsAndEveryOptionOfTheHelp) {
  const std::string help = quillfen_host::help_text();
  const std::string page = quillfen_host::manual_page(
      help, {"quillfen", "6", "2026-12-14", "quillfen 0.1.0", "Quillfen Maze 3, a maze game"});
  // The title line upper-cases the name and, for section 6, names the section Games.
  EXPECT_NE(page.find(".TH QUILLFEN 6 \"2026-12-14\" \"quillfen 0.1.0\" \"Games\"\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".SH NAME\nquillfen \\- Quillfen Maze 3, a maze game\n"), std::string::npos) << page;
  const size_t playing = page.find("\n.SH PLAYING\n");
  ASSERT_NE(playing, std::string::npos) << page;
  EXPECT_LT(playing, page.find("\n.SH OPTIONS\n"));
  EXPECT_LT(page.find("\n.SH OPTIONS\n"), page.find("\n.SH \"EXIT STATUS\"\n"));
  for (const auto& [input, action] : readme_controls()) {
    // Hyphens are written as \- in roff, so the README's inputs are looked for in that form.
    const std::string escaped = std::regex_replace(input, std::regex("-"), "\\-");
    EXPECT_NE(collapsed(page).find(escaped), std::string::npos) << input;
  }
  for (const std::string& option : help_options(help)) {
    const std::string escaped = std::regex_replace(option, std::regex("-"), "\\-");
    EXPECT_NE(page.find(".TP\n\\fB" + escaped + "\\fR"), std::string::npos) << option;
  }
  // Every line that roff reads as a request is one of the macros written.
  const std::set<std::string> macros = {".\\\"", ".TH", ".SH", ".SS", ".TP", ".PP", ".RS", ".RE", ".nf", ".fi", ".B"};
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // roff reads a line beginning with '.' or an apostrophe as a request, so the first word of
    // each such line must be one of the macros listed.
    if (line.starts_with(".") || line.starts_with("'")) {
      EXPECT_EQ(macros.count(line.substr(0, line.find(' '))), 1u) << line;
    }
  }
}

TEST(HostRunnerManualPage, EscapesWhatRoffWouldReadAsItsOwn) {
  const std::string page = quillfen_host::manual_page(
      "Usage: game [options]\n\nA game.\n\nSection\n  --path DIR    a\\b path\n\n.hidden and 'quoted\nplain\n  'verbatim\n",
      {"game", "6", "2026-01-01", "game 1", "a game"});
  // An option's argument is set in italics after its bold name, and a backslash in the text
  // becomes \e.
  EXPECT_NE(page.find(".TP\n\\fB\\-\\-path\\fR \\fIDIR\\fR\na\\eb path\n"), std::string::npos) << page;
  // A text line that begins with '.' or an apostrophe gets \& in front so roff prints it; an
  // apostrophe inside a line needs nothing, and a line indented in the help is kept verbatim
  // between .RS/.nf and .fi/.RE.
  EXPECT_NE(page.find("\\&.hidden and 'quoted\nplain\n.RS\n.nf\n\\&'verbatim\n.fi\n.RE\n"), std::string::npos) << page;
}

}  // namespace
