// quillfen_man_page OUT DATE VERSION: writes the runner's manual page,
// quillfen.6, made from the text of its --help.
#include <cstdio>
#include <fstream>
#include <string>

#include "manual_page.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quillfen_man_page OUT DATE VERSION\n");
    return 2;
  }
  const std::string source = std::string("quillfen ") + argv[3];
  const std::string page = quillfen_host::manual_page(
      quillfen_host::help_text(),
      {"quillfen", "6", argv[2], source, "Quillfen Maze 3, a maze game: steer a mouse through a maze to the cheese"});
  std::ofstream out(argv[1], std::ios::binary);
  out << page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "quillfen_man_page: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
