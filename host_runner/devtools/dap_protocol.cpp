/*
 * Cuts Debug Adapter Protocol frames from the front of a byte buffer and frames outgoing messages.
 * take_dap_frame finds the blank line that ends the header and reads Content-Length in any letter
 * case. It waits until the whole body is buffered, erases the frame, then parses the body as JSON.
 * Each malformed result also erases bytes, so the next call starts further on.
 */
#include "dap_protocol.hpp"

#include <cctype>
#include <charconv>
#include <optional>

namespace quillfen_host {

namespace {

constexpr std::string_view header_end = "\r\n\r\n";
constexpr std::string_view length_field = "content-length:";
// A header that has not ended after this many bytes never will.
constexpr size_t max_header_bytes = 4096;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The body length a header block gives, or why it gives none.
std::optional<size_t> body_length(std::string_view header, std::string* problem) {
  // Lines without the prefix are skipped, and a later Content-Length replaces an earlier one.
  std::optional<size_t> length;
  while (!header.empty()) {
    const size_t end = header.find("\r\n");
    const std::string_view line = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
    if (line.size() < length_field.size() || !equal_ignoring_case(line.substr(0, length_field.size()), length_field))
      continue;
    const std::string_view digits = trimmed(line.substr(length_field.size()));
    size_t value = 0;
    const auto [at, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // After trimming, the value must be all digits: "12x", "" and "-1" are all refused.
    if (digits.empty() || code != std::errc() || at != digits.data() + digits.size()) {
      *problem = "bad Content-Length '" + std::string(digits) + "'";
      return std::nullopt;
    }
    if (value > dap_max_body_bytes) {
      *problem = "Content-Length " + std::string(digits) + " is above the limit of " +
                 std::to_string(dap_max_body_bytes) + " bytes";
      return std::nullopt;
    }
    length = value;
  }
  if (!length) *problem = "a message header without Content-Length";
  return length;
}

DapFrame malformed(std::string problem) { return DapFrame{DapFrameKind::malformed, nullptr, std::move(problem)}; }

}  // namespace

DapFrame take_dap_frame(std::string& buffer) {
  const size_t end = buffer.find(header_end);
  if (end == std::string::npos) {
    // A header with no end waits for more bytes only up to 4096; past that the whole buffer is
    // dropped, since no frame boundary is known.
    if (buffer.size() <= max_header_bytes) return {};
    buffer.clear();
    return malformed("a message header longer than " + std::to_string(max_header_bytes) + " bytes");
  }
  std::string problem;
  const auto length = body_length(std::string_view(buffer).substr(0, end), &problem);
  const size_t body_start = end + header_end.size();
  if (!length) {
    // Only the header is dropped: with no usable length, the bytes after the blank line stay and
    // are read as the next header.
    buffer.erase(0, body_start);
    return malformed(problem);
  }
  // Example: a header ending at 20 puts the body at 24, so with Content-Length 10 the frame is
  // taken only once the buffer holds 34 bytes.
  if (buffer.size() - body_start < *length) return {};
  const std::string body = buffer.substr(body_start, *length);
  buffer.erase(0, body_start + *length);
  // Parsed without exceptions: bad JSON comes back as discarded, and its frame has already been
  // erased.
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded()) return malformed("the message is not JSON");
  if (!message.is_object()) return malformed("the message is not a JSON object");
  return DapFrame{DapFrameKind::message, std::move(message), {}};
}

std::string frame_dap_message(const nlohmann::json& message) {
  // Invalid UTF-8 in strings is replaced instead of throwing, and the length counts the bytes of
  // the dumped body, not its characters.
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace quillfen_host
