// Runs the built host runner (or any program) as a child process with its
// output captured in files, for the end-to-end tests.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace host_runner_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int count = 0;
    path_ =
        fs::temp_directory_path() / ("quillfen_host_test_" + std::to_string(getpid()) + "_" + std::to_string(count++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct Finished {
  int status;  // exit status; -1 when killed or not run
  std::string out;
  std::string err;
};

// A running child; its standard output and error go to files in a temp dir.
class Child {
 public:
  // environment: variables to set (an empty value removes the variable).
  Child(const std::string& program, const std::vector<std::string>& arguments, const fs::path& working_directory,
        const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment) {
      if (value.empty())
        variables.erase(name);
      else
        variables[name] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : variables) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (output_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (output_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    const int failed = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot run " + program);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send_signal(int signal_number) const { kill(pid_, signal_number); }
  // What the child has written to its standard error so far.
  std::string errors() const { return read_text(output_.path() / "err"); }
  pid_t pid() const { return pid_; }

  // Waits for the child, killing it after the timeout (status -1 then).
  Finished wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    int result = -1;
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return Finished{result, read_text(output_.path() / "out"), read_text(output_.path() / "err")};
  }

 private:
  TempDir output_;
  pid_t pid_ = -1;
};

inline Finished run_program(const std::string& program, const std::vector<std::string>& arguments,
                            const fs::path& working_directory,
                            const std::map<std::string, std::string>& environment = {},
                            std::chrono::seconds timeout = std::chrono::seconds(300)) {
  Child child(program, arguments, working_directory, environment);
  return child.wait(timeout);
}

// The environment of a runner run by a test: SDL's dummy audio driver, and
// no graphics runtime named by the environment, so that the module loads the
// one beside the runner.
inline const std::map<std::string, std::string> quiet_audio = {
    {"SDL_AUDIODRIVER", "dummy"}, {"VEXLOR_RUNTIME_LIBRARY_PATH", ""}, {"VEXLOR_RUNTIME_DLL_PATH", ""}};

// The replay layout a module file reports (vexlor_replay_state_layout_v1).
inline std::string layout_of(const std::string& module_path) {
  void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) throw std::runtime_error(dlerror());
  const auto layout = reinterpret_cast<const char* (*)()>(dlsym(module, "vexlor_replay_state_layout_v1"));
  const std::string text = layout != nullptr ? layout() : "";
  dlclose(module);
  return text;
}

}  // namespace host_runner_test
