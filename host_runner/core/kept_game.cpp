/*
 * Decides whether and where a run keeps the game's state between runs, and moves a kept game that
 * cannot be loaded out of the way. kept_game_file asks run_keeps_game, then user_state_folder,
 * then makes the folder and tries writing there. At any failure it says why and answers an empty
 * path, which the caller treats as no kept game.
 */
#include "kept_game.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "file_io.hpp"
#include "log.hpp"

namespace quillfen_host {

namespace {

constexpr const char* kept_game_name = "game.state";

}  // namespace

std::string user_state_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute path counts; a relative or empty value falls through to HOME.
  if (state != nullptr && state[0] == '/') return (std::filesystem::path(state) / "quillfen").string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return (std::filesystem::path(home) / ".local" / "state" / "quillfen").string();
  return {};
}

bool run_keeps_game(const Options& options, bool headless) {
  // --resume keeps the game even when headless or with the options that otherwise rule keeping
  // out.
  if (options.resume) return true;
  return !headless && options.replay_path.empty() && options.input_path.empty() && !options.autoplay &&
         options.state_load_path.empty();
}

std::string kept_game_file(const Options& options, bool headless) {
  if (!run_keeps_game(options, headless)) return {};
  const std::string folder = user_state_folder();
  if (folder.empty()) {
    say("the game is not kept for the next run: neither XDG_STATE_HOME nor HOME names a folder");
    return {};
  }
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  const std::string path = (std::filesystem::path(folder) / kept_game_name).string();
  // When the folder cannot be made, that reason is reported and the write check is not tried.
  vexlor::Status writable = failure ? vexlor::error("cannot make the folder " + folder + ": " + failure.message())
                                    : check_writable(path);
  if (!writable) {
    say(writable.error() + ": the game is neither resumed nor kept for the next run");
    return {};
  }
  return path;
}

vexlor::Result<std::string> set_kept_game_aside(const std::string& path) {
  char name[64];
  // The time in seconds and the process id make the name.
  std::snprintf(name, sizeof name, "game-unloadable-%lld-%ld.state", static_cast<long long>(std::time(nullptr)),
                static_cast<long>(getpid()));
  const std::string aside = (std::filesystem::path(path).parent_path() / name).string();
  // RENAME_NOREPLACE makes the move fail when the name is taken, so a file set aside earlier is
  // never overwritten.
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
    return vexlor::error("cannot move " + path + " to " + aside + ": " + os_reason());
  return aside;
}

}  // namespace quillfen_host
