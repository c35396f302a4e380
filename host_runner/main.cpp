// quillfen: the host runner. It plays a game module (Quillfen Maze 3 unless
// told otherwise) with the graphics runtime beside it.
#include <cstdio>
#include <string>
#include <vector>

#include "run.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const quillfen_host::ParsedCommandLine parsed = quillfen_host::parse_command_line(arguments);
  if (parsed.help) {
    std::fputs(quillfen_host::help_text().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "quillfen: %s\nTry 'quillfen --help' for the options.\n", parsed.error.c_str());
    return 2;
  }
  return quillfen_host::run_quillfen(parsed.options);
}
