// A Debug Adapter Protocol client for the tests: the built runner started
// with --debug-adapter as a child process, spoken to over pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "dap_protocol.hpp"
#include "host_runner_process.hpp"

namespace dap_test {

using nlohmann::json;
using namespace std::chrono_literals;

// A runner is either spawned here, so pid_ is set, or reached over a socket; bytes read wait in
// buffer_ until a whole frame arrives, and events read while waiting for something else queue in
// events_.
class DapRunner {
 public:
  DapRunner(const std::string& program, const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    // With O_CLOEXEC the parent's pipe ends do not leak into the child; the dup2 actions give the
    // child its own copies on fds 0 and 1.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes");
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into argv_strings, so those strings must outlive the posix_spawn call.
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (errors_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The child runs inside the temporary directory, so relative paths such as its stderr file
    // "err" resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, errors_.path().c_str());
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends in the parent lets a read return end-of-file once the runner's
    // output closes.
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (failed != 0) throw std::runtime_error("cannot run " + program);
  }
  // A client of a runner already started, on a connected socket (taken).
  explicit DapRunner(int socket_fd) : to_child_(dup(socket_fd)), from_child_(socket_fd) {}
  // Input is closed first; a runner still tracked by pid_ is then killed and reaped, while
  // wait_exit clears pid_ once it has reaped it.
  ~DapRunner() {
    close_input();
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DapRunner(const DapRunner&) = delete;
  DapRunner& operator=(const DapRunner&) = delete;

  void send_raw(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      // Loops because write may accept only part of the bytes; a result of zero or less ends with
      // an exception.
      const ssize_t n = write(to_child_, bytes.data() + written, bytes.size() - written);
      if (n <= 0) throw std::runtime_error("the runner does not read its input");
      written += static_cast<size_t>(n);
    }
  }

  // Sends a request and waits for its response; events that come first are
  // kept for wait_event. A null json when no response comes in time.
  json request(const std::string& command, json arguments = json::object(),
               std::chrono::milliseconds timeout = 20000ms) {
    // Sequence numbers start at 1 and grow by one per request, so each response is matched by its
    // request_seq.
    const int64_t seq = next_seq_++;
    send_raw(quillfen_host::frame_dap_message(
        json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", std::move(arguments)}}));
    return wait_response(seq, timeout);
  }

  json wait_response(int64_t request_seq, std::chrono::milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      json message = next_message(deadline);
      if (message.is_null()) return message;
      // Responses to other requests are dropped; only events are kept.
      if (message.value("type", "") == "response" && message.value("request_seq", int64_t{-1}) == request_seq)
        return message;
      if (message.value("type", "") == "event") events_.push_back(std::move(message));
    }
  }

  // The first event of that name not taken yet (events of other names stay
  // for their own waits), or a null json on timeout.
  json wait_event(const std::string& name, std::chrono::milliseconds timeout = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t looked = 0;
    while (true) {
      // looked persists across reads, so events already checked are not scanned again and only
      // newly appended ones are.
      for (; looked < events_.size(); ++looked) {
        if (events_[looked].value("event", "") != name) continue;
        json event = std::move(events_[looked]);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(looked));
        return event;
      }
      json message = next_message(deadline);
      if (message.is_null()) return message;
      if (message.value("type", "") == "event") events_.push_back(std::move(message));
    }
  }

  // Any message at all, responses to unknown requests included.
  json next_message(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      // take_dap_frame yields a message only once buffer_ holds a complete frame; otherwise more
      // bytes must be read.
      quillfen_host::DapFrame frame = quillfen_host::take_dap_frame(buffer_);
      if (frame.kind == quillfen_host::DapFrameKind::message) return frame.body;
      if (frame.kind == quillfen_host::DapFrameKind::malformed)
        throw std::runtime_error("the runner wrote a malformed message: " + frame.problem);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd ready{from_child_, POLLIN, 0};
      // A poll timeout or error loops back so that the deadline is checked again before waiting
      // any longer.
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t got = read(from_child_, chunk, sizeof chunk);
      // Zero bytes means the runner closed its output, which is reported as null just like a
      // timeout.
      if (got <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Closing the write end gives the runner end-of-file on its input; setting -1 makes repeated
  // calls harmless.
  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // The runner's exit status, or -1 when it is still running at the timeout.
  int wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Polls without blocking every 20 ms; a runner ended by a signal also yields -1.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string errors() const { return host_runner_test::read_text(errors_.path() / "err"); }
  const std::filesystem::path& directory() const { return errors_.path(); }

 private:
  host_runner_test::TempDir errors_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  // Bytes read from the runner that do not yet form a complete frame.
  std::string buffer_;
  std::deque<json> events_;
  int64_t next_seq_ = 1;
};

}  // namespace dap_test
