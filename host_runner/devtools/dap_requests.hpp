// The Debug Adapter Protocol's requests and events, as one client's
// conversation with the session: each request answered (an error response
// for anything malformed or failing) with the events that go with it, and
// what happened in the game since the last look told as events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "debug_session.hpp"

namespace quillfen_host {

// One client's conversation. `send` writes a message (it is given its
// sequence number here); it answers false when the client is gone.
struct DapClient {
  DapClient(DebugSession& session_, std::function<bool(const nlohmann::json&)> send_)
      : session(session_), send(std::move(send_)) {}
  DebugSession& session;
  std::function<bool(const nlohmann::json&)> send;
  int64_t next_seq = 1;
  int32_t line_offset = 0;  // client line + offset = map line (1 when the client counts from 0)
  int32_t first_column = 1;
  uint64_t instance = 0;
  uint64_t seen_sequence = 0;
  using Frame = DebugFrameCopy;
  using Stop = DebugStopCopy;
  std::optional<Stop> stopped;
  bool at_crash = false;  // the stop is the game's crash, held by the game thread
  uint64_t seen_crashes = 0;
  bool pause_requested = false;
  bool stepping_back = false;  // the next stop ends a step back
  // What a variables reference opens while stopped: a frame's locals, or a
  // part of the state tree (its path; "" for the root).
  struct Container {
    bool locals;
    size_t frame;
    std::string path;
  };
  std::vector<Container> containers;  // reference = index + 1
  std::vector<nlohmann::json> events;  // to send after the response under way
  bool exit_told = false;
  bool done = false;  // disconnected, or the client is gone
};

// Handles one message from the client: a request gets its response (an
// error response for anything malformed or failing), and the events that
// go with it.
void handle_dap_message(DapClient& client, const nlohmann::json& message);
// An error response to a frame that could not be read.
void answer_malformed(DapClient& client, const std::string& problem);
// What has happened in the game since the last look: a new stop, the end of
// the run, breakpoints placed again, notes; sends the events. Takes the
// session's lock.
void watch_game(DapClient& client);
// The client went away: the debugger is disabled, which releases a stopped
// game thread, and a game waiting for its configuration starts.
void client_gone(DebugSession& session);


}  // namespace quillfen_host
