// What the adapters of the host table share: the error text of a failed call
// and the texts handed to the host, both kept for the calling thread, and the
// reading of the host's texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.hpp"
#include "vexlor_host_api.h"

namespace vexlor_bridge::host_api {

// Keeps the message as the calling thread's error text and returns it.
const char* failure(std::string message);
// Null on success, else the error text.
const char* status_text(const vexlor::Status& status);

// A text of the host; a host may pass NULL for an empty one.
std::string_view host_bytes(const char* data, size_t len);
// False when the host passed NULL with a non-zero length.
bool is_host_text(const char* data, size_t len);

VexlorText text_view(const std::string& text);
// Keeps the text as the calling thread's returned text and gives its view.
VexlorText returned_text(std::string text);

}  // namespace vexlor_bridge::host_api
