#include "debug_adapter.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "dap_protocol.hpp"
#include "file_io.hpp"
#include "log.hpp"

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// How often the adapter looks at the game while the client says nothing:
// often while the game runs under the debugger, so that a stop is told at
// once, seldom otherwise.
constexpr int watch_interval_ms = 50;
constexpr int running_watch_interval_ms = 2;
// After the run ends, how long the client has to disconnect.
constexpr auto farewell_time = std::chrono::seconds(2);

// ---- Transport ----

bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Serves one client until it disconnects or goes, or the run is over and
// the client had time to hear it.
void serve_client(DebugSession& session, int input, int output) {
  DapClient client{session, [output](const json& message) { return write_all(output, frame_dap_message(message)); }};
  std::string buffer;
  std::optional<Clock::time_point> farewell;
  while (!client.done) {
    pollfd ready{input, POLLIN, 0};
    const int polled = poll(&ready, 1, client.stopped ? watch_interval_ms : running_watch_interval_ms);
    if (polled < 0 && errno != EINTR) break;
    if (polled > 0) {
      char chunk[65536];
      const ssize_t got = read(input, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      buffer.append(chunk, static_cast<size_t>(got));
      for (DapFrame frame = take_dap_frame(buffer); !client.done && frame.kind != DapFrameKind::incomplete;
           frame = take_dap_frame(buffer)) {
        if (frame.kind == DapFrameKind::malformed)
          answer_malformed(client, frame.problem);
        else
          handle_dap_message(client, frame.body);
      }
    }
    if (client.done) break;
    watch_game(client);
    if (client.exit_told && !farewell) farewell = Clock::now() + farewell_time;
    if (farewell && Clock::now() > *farewell) break;
  }
  client_gone(session);
}

bool run_over(DebugSession& session) {
  std::lock_guard<std::mutex> hold(session.mutex);
  return session.exit_status.has_value();
}

// One client at a time on the port, until the run is over.
void serve_port(DebugAdapter& adapter) {
  while (!run_over(adapter.session)) {
    pollfd ready{adapter.listener, POLLIN, 0};
    if (poll(&ready, 1, watch_interval_ms) <= 0) continue;
    const int client = accept(adapter.listener, nullptr, nullptr);
    if (client < 0) continue;
    serve_client(adapter.session, client, client);
    close(client);
  }
}

vexlor::Status listen_on(DebugAdapter& adapter, int32_t port) {
  adapter.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (adapter.listener < 0) return vexlor::error("cannot open the debug port: " + os_reason());
  const int reuse = 1;
  setsockopt(adapter.listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(adapter.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(adapter.listener, 1) != 0 ||
      getsockname(adapter.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = os_reason();
    close(adapter.listener);
    adapter.listener = -1;
    return vexlor::error("cannot listen on 127.0.0.1:" + std::to_string(port) + " for a debugger: " + reason);
  }
  say("debug adapter listening on 127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  return {};
}

}  // namespace

vexlor::Status start_debug_adapter(DebugAdapter& adapter, const ModuleHost& host, bool stdio, int32_t port) {
  DebugSession& session = adapter.session;
  {
    std::lock_guard<std::mutex> hold(session.mutex);
    if (const auto instrumented = instrumented_module_beside(host.module_path)) {
      session.plain_path = host.module_path;
      session.instrumented_path = *instrumented;
    }
    target_instance(session, host);
    if (!session.map) return vexlor::error("cannot debug: " + session.map_problem);
    session.notes.clear();
  }
  // A client that goes away must not end the process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (stdio) {
    adapter.input = STDIN_FILENO;
    adapter.output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (adapter.output < 0) return vexlor::error("cannot keep standard output for the debug adapter: " + os_reason());
    // From here on, whatever the runner, the game or a library prints to
    // standard output lands on standard error: the protocol has it alone.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    adapter.wait_for_client = true;
    adapter.thread = std::thread([&adapter] { serve_client(adapter.session, adapter.input, adapter.output); });
    return {};
  }
  session.configured = true;
  if (auto listening = listen_on(adapter, port); !listening) return listening;
  adapter.thread = std::thread([&adapter] { serve_port(adapter); });
  return {};
}

void wait_for_debug_client(DebugAdapter& adapter) { wait_for_configuration(adapter.session); }

bool debug_frame_boundary(DebugAdapter& adapter, int64_t frame) { return session_frame_boundary(adapter.session, frame); }

void finish_debug_adapter(DebugAdapter& adapter, int exit_status) {
  {
    std::lock_guard<std::mutex> hold(adapter.session.mutex);
    disable_instance(adapter.session);
    drop_debug_target(adapter.session);
    adapter.session.exit_status = exit_status;
  }
  if (adapter.thread.joinable()) adapter.thread.join();
  if (adapter.output >= 0) close(adapter.output);
  if (adapter.listener >= 0) close(adapter.listener);
  adapter.output = -1;
  adapter.listener = -1;
}

}  // namespace quillfen_host
