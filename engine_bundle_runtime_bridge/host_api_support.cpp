/*
 * Keeps, per thread, the last error text and the last returned text. Pointers handed to the host
 * stay valid until that thread's next failure or returned text. It also reads the host's
 * pointer-and-length texts.
 */
#include "host_api_support.hpp"

#include <utility>

#include "per_thread.hpp"

namespace vexlor_bridge::host_api {

const char* failure(std::string message) {
  static vexlor::PerThread<std::string> last_error;
  std::string& kept = last_error.get();
  kept = std::move(message);
  return kept.c_str();
}

const char* status_text(const vexlor::Status& status) { return status ? nullptr : failure(status.error()); }

// A length of 0 never touches data, so NULL gives an empty view.
std::string_view host_bytes(const char* data, size_t len) {
  return len == 0 ? std::string_view{} : std::string_view{data, len};
}

bool is_host_text(const char* data, size_t len) { return data != nullptr || len == 0; }

VexlorText text_view(const std::string& text) { return {text.data(), text.size()}; }

VexlorText returned_text(std::string text) {
  static vexlor::PerThread<std::string> last_text;
  std::string& kept = last_text.get();
  kept = std::move(text);
  return text_view(kept);
}

}  // namespace vexlor_bridge::host_api
