// The wire of the Debug Adapter Protocol: messages framed by a
// "Content-Length: N" header and a blank line, each a JSON object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillfen_host {

// The largest message body taken; a longer one is refused as malformed.
inline constexpr size_t dap_max_body_bytes = 16u << 20;

enum class DapFrameKind { incomplete, message, malformed };

struct DapFrame {
  DapFrameKind kind = DapFrameKind::incomplete;
  nlohmann::json body;  // the message, when kind is message
  std::string problem;  // what was wrong, when kind is malformed
};

// Takes the next frame from the front of `buffer`: a message, a malformed
// frame (its header, and its body when the header gave a usable length,
// are dropped so that reading goes on with the next frame), or incomplete
// (nothing taken: more bytes are needed).
DapFrame take_dap_frame(std::string& buffer);

// A message with its header, ready to write.
std::string frame_dap_message(const nlohmann::json& message);

}  // namespace quillfen_host
