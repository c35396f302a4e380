#include "host_api_support.hpp"

#include <utility>

namespace quillfen::host_api {

const char* failure(std::string message) {
  thread_local std::string last_error;
  last_error = std::move(message);
  return last_error.c_str();
}

const char* status_text(const vexlor::Status& status) { return status ? nullptr : failure(status.error()); }

std::string_view host_bytes(const char* data, size_t len) {
  return len == 0 ? std::string_view{} : std::string_view{data, len};
}

bool is_host_text(const char* data, size_t len) { return data != nullptr || len == 0; }

VexlorText text_view(const std::string& text) { return {text.data(), text.size()}; }

VexlorText returned_text(std::string text) {
  thread_local std::string last_text;
  last_text = std::move(text);
  return text_view(last_text);
}

}  // namespace quillfen::host_api
