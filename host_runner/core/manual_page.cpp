/*
 * Turns the --help text into man-page macros. blocks_of splits the text into blocks of lines
 * between blank lines, as views into help. manual_page then walks the blocks in order and picks
 * each one's section by its position and its shape. entries_of, entry_name, paragraph and roff
 * turn each block into macros and escaped text. The first block becomes SYNOPSIS only when it
 * begins with "Usage: ", and the next block becomes DESCRIPTION only when it is not a list.
 */
#include "manual_page.hpp"

#include <cctype>
#include <vector>

namespace quillfen_host {

namespace {

using Block = std::vector<std::string_view>;

std::vector<Block> blocks_of(std::string_view text) {
  // Starts with one empty block; a run of blank lines opens only one new block, and an empty last
  // block is dropped, so no block returned is empty.
  std::vector<Block> blocks(1);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A line of only spaces is blank; a line holding a tab is not.
    if (line.find_first_not_of(' ') == std::string_view::npos) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// Never npos for a line inside a block, since blocks_of keeps no all-space line.
size_t indent_of(std::string_view line) { return line.find_first_not_of(' '); }

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // Example: "  -v  " gives "-v".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Text as roff prints it: backslashes and hyphens escaped (a hyphen stays the
// ASCII one, so that an option copied from the page works), and a line that
// would begin with a control character made plain.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      // In roff, \e prints a backslash.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // \& is zero-width, so a leading dot or quote is printed instead of being read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_list(const Block& block) {
  // Example: "Options" followed by "  -h  help" is a list; a first line that is indented, or a
  // later line indented by one space, is not.
  if (block.size() < 2 || indent_of(block[0]) != 0) return false;
  for (size_t i = 1; i < block.size(); ++i)
    if (indent_of(block[i]) < 2) return false;
  return true;
}

struct Entry {
  std::string_view name;
  std::string text;
};

// A list's entries: a name from the third column, then its text after a gap
// of two spaces or more; lines indented further go on with the text.
std::vector<Entry> entries_of(const Block& block) {
  std::vector<Entry> entries;
  for (size_t i = 1; i < block.size(); ++i) {
    const std::string_view line = block[i];
    // An indent of exactly 2 starts an entry, and so does a deeper first line, so entries.back()
    // is never taken while entries is empty.
    if (indent_of(line) == 2 || entries.empty()) {
      const std::string_view rest = line.substr(indent_of(line));
      // Example: "  --scale N  pixel density" gives the name "--scale N" and the text "pixel
      // density"; a line with no double space is a name with empty text.
      const size_t gap = rest.find("  ");
      entries.push_back({trimmed(rest.substr(0, gap)),
                         gap == std::string_view::npos ? std::string() : std::string(trimmed(rest.substr(gap)))});
    } else {
      std::string& text = entries.back().text;
      if (!text.empty()) text += ' ';
      text += trimmed(line);
    }
  }
  return entries;
}

// An option's name in bold and what it takes in italics; any other name, a
// key or a control, in bold.
std::string entry_name(std::string_view name) {
  const size_t space = name.find(' ');
  // Only a name that starts with '-' and holds a space is split: "--scale N" gives --scale in bold
  // and N in italics.
  if (name.starts_with("-") && space != std::string_view::npos)
    return "\\fB" + roff(name.substr(0, space)) + "\\fR \\fI" + roff(name.substr(space + 1)) + "\\fR";
  return "\\fB" + roff(name) + "\\fR";
}

void paragraph(std::string& out, const Block& block, size_t from) {
  out += ".PP\n";
  bool verbatim = false;
  for (size_t i = from; i < block.size(); ++i) {
    // Indented lines lose two columns and are set unfilled inside .RS and .nf; .fi and .RE close
    // each run at the next flush line or at the block's end.
    const bool indented = indent_of(block[i]) > 0;
    if (indented && !verbatim) out += ".RS\n.nf\n";
    if (!indented && verbatim) out += ".fi\n.RE\n";
    verbatim = indented;
    out += roff(indented ? block[i].substr(2) : block[i]) + "\n";
  }
  if (verbatim) out += ".fi\n.RE\n";
}

}  // namespace

std::string manual_page(std::string_view help, const ManualPageHeader& header) {
  const std::vector<Block> blocks = blocks_of(help);
  std::string out;
  out += ".\\\" Made from the text of quillfen --help (host_runner/core/options.cpp).\n";
  out += ".TH " + upper(header.name) + " " + std::string(header.section) + " \"" + std::string(header.date) + "\" \"" +
         roff(header.source) + "\" \"Games\"\n";
  out += ".SH NAME\n" + roff(header.name) + " \\- " + roff(header.summary) + "\n";
  size_t next = 0;
  // blocks_of returns no empty block, so [0] always has a line to read; substr(7) drops "Usage: ".
  if (next < blocks.size() && blocks[next][0].starts_with("Usage: ")) {
    const std::string_view usage = blocks[next][0].substr(7);
    const size_t space = usage.find(' ');
    // Example: "Usage: quillfen [options]" gives quillfen in bold, with "[options]" on the next
    // line.
    out += ".SH SYNOPSIS\n.B " + roff(usage.substr(0, space)) + "\n";
    if (space != std::string_view::npos) out += roff(usage.substr(space + 1)) + "\n";
    ++next;
  }
  if (next < blocks.size() && !is_list(blocks[next])) {
    out += ".SH DESCRIPTION\n";
    paragraph(out, blocks[next], 0);
    ++next;
  }
  bool in_options = false;
  bool in_notes = false;
  for (; next < blocks.size(); ++next) {
    const Block& block = blocks[next];
    if (is_list(block)) {
      const std::string_view heading = trimmed(block[0]);
      if (heading == "Playing") {
        out += ".SH PLAYING\n";
      } else {
        // OPTIONS is opened once, before the first list that is not Playing; every later such list
        // becomes one of its subsections.
        if (!in_options) out += ".SH OPTIONS\n";
        in_options = true;
        out += ".SS " + roff(heading) + "\n";
      }
      for (const Entry& entry : entries_of(block)) out += ".TP\n" + entry_name(entry.name) + "\n" + roff(entry.text) + "\n";
      continue;
    }
    if (block[0].starts_with("Input file format:")) {
      out += ".SH \"INPUT FILE FORMAT\"\n";
      in_notes = false;
    } else if (block[0].starts_with("Exit status:")) {
      out += ".SH \"EXIT STATUS\"\n";
      in_notes = false;
    } else if (in_options && !in_notes) {
      out += ".SH NOTES\n";
      in_notes = true;
    }
    paragraph(out, block, 0);
  }
  return out;
}

}  // namespace quillfen_host
