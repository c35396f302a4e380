// What the debug adapter's request handlers share: how a reply, an event,
// an argument and the positions the client sees are made.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "dap_requests.hpp"
#include "result.hpp"

namespace quillfen_host::dap {

using nlohmann::json;
using Reply = vexlor::Result<json>;

// The one thread a client sees: the game thread.
constexpr int game_thread_id = 1;

json event(const char* name, json body = json::object());
// An argument of a given kind, or nullptr.
const json* argument(const json& arguments, const char* key, json::value_t kind);
vexlor::Error missing(const char* what);
vexlor::Error not_stopped();
json source_of(const std::string& path);
// A line of the map as the client counts lines.
int64_t client_line(const DapClient& client, uint32_t line);

}  // namespace quillfen_host::dap
