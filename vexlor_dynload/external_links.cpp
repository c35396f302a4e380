/*
 * Connects the game's exported entry points to link opening and to the platform service queue.
 * Opening a link reads a bounded text argument and validates it. Unless links are suppressed, it
 * then hands the link to the calling thread's link host, or, when the thread has none, to the
 * graphics runtime's assets table. Submitting to a service passes the text on only after checking
 * that its first length bytes are printable ASCII. Polling zeroes the text buffer's two length
 * globals first, and copies a response's five-value header and text into the game's global arrays
 * only when one arrived.
 */
#include "external_links.hpp"

#include <string>

#include "vexlor_platform_services.h"
#include "fnv.hpp"
#include "graphics_runtime.hpp"
#include "host_entry.hpp"
#include "per_thread.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace vexlor {

namespace {

// The link host of each thread that set one; the others have none.
PerThread<ExternalUrlHost>& thread_url_hosts() {
  // A function-local static, so there is one table for the process, built on first use; each
  // thread reads and writes only its own entry.
  static PerThread<ExternalUrlHost> hosts;
  return hosts;
}

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

bool is_printable_ascii(const std::string& text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Refuses control bytes and every byte above 0x7E, which includes each byte of a multi-byte
    // UTF-8 sequence.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

int32_t open_through_graphics_runtime(const std::string& url) {
  const auto assets = vexlor_graphics_assets_api();
  // With no assets table or no open entry the result is 0, the same value a suppressed link gives.
  if (!assets || (*assets)->open_external_url == nullptr) return 0;
  return (*assets)->open_external_url(url.c_str());
}

void store_response(int32_t header_key, int32_t text_buffer_key, const VexlorPlatformServiceResponse& response) {
  const int32_t header[] = {response.service_id, response.operation, response.request_key, response.status,
                            response.value};
  // Header slots 0 to 4 hold service id, operation, request key, status and value in that order;
  // the poll entry has already required a header capacity of at least 5.
  for (int32_t i = 0; i < 5; ++i) vexlor_jit_global_i32_array_store(header_key, 0, i, header[i]);
  // Each text byte goes into its own i32 element; the two length globals then record the byte
  // count and the response's character count separately.
  for (uint32_t i = 0; i < response.byte_length; ++i)
    vexlor_jit_global_i32_array_store(text_buffer_key, 0, static_cast<int32_t>(i), response.text[i]);
  vexlor_jit_global_i32_store(key_continue(text_buffer_key, ".length"), static_cast<int32_t>(response.byte_length));
  vexlor_jit_global_i32_store(key_continue(text_buffer_key, ".char_length"),
                              static_cast<int32_t>(response.char_count));
}

}  // namespace

// Storing null leaves an entry holding null, which external_url_host reports the same as no host.
void set_external_url_host(ExternalUrlHost host) { thread_url_hosts().get() = host; }

ExternalUrlHost external_url_host() {
  const ExternalUrlHost* host = thread_url_hosts().find();
  // A thread that never set a host has no entry and gets null.
  return host != nullptr ? *host : nullptr;
}

}  // namespace vexlor

using namespace vexlor;

int32_t vexlor_jit_open_external_url(int32_t text) noexcept {
  const auto url = bounded_jit_text_arg_bytes(text, VEXLOR_EXTERNAL_URL_MAX_BYTES);
  if (!url || !vexlor_external_url_validate(bytes_of(*url), url->size())) return -1;
  // Suppression is checked only after validation, so an invalid link still gives -1 while links
  // are suppressed.
  if (jit_external_link_suppressed()) return 0;
  // A host set on this thread takes precedence over the graphics runtime and receives the raw
  // bytes with their length.
  if (const ExternalUrlHost host = external_url_host(); host != nullptr) return host(bytes_of(*url), url->size());
  return open_through_graphics_runtime(*url);
}

int32_t vexlor_jit_platform_service_submit(int32_t service_id, int32_t operation, int32_t request_key, int32_t text,
                                           int32_t length) noexcept {
  const auto bytes = jit_text_arg_bytes(text);
  // length must be between 1 and the text's byte size; only that prefix is checked and submitted.
  // For example, text "abc" with length 2 submits "ab".
  if (!bytes || length < 1 || static_cast<size_t>(length) > bytes->size() ||
      !is_printable_ascii(*bytes, static_cast<size_t>(length)))
    return -1;
  return vexlor_platform_service_submit(service_id, operation, request_key, bytes_of(*bytes),
                                        static_cast<size_t>(length));
}

int32_t vexlor_jit_platform_service_poll(int32_t header_key, int32_t header_capacity, int32_t text_buffer_key,
                                         int32_t text_capacity) noexcept {
  // The length globals are reset before polling, so a poll that yields no response leaves them at
  // zero.
  if (text_capacity < 1 || header_capacity < 5) return -1;
  vexlor_jit_global_i32_store(key_continue(text_buffer_key, ".length"), 0);
  vexlor_jit_global_i32_store(key_continue(text_buffer_key, ".char_length"), 0);
  VexlorPlatformServiceResponse response;
  const int32_t polled = vexlor_platform_service_poll(&response, text_capacity);
  // Only a result of 1 means a response was stored; every other result is passed back with the
  // arrays untouched.
  if (polled == 1) store_response(header_key, text_buffer_key, response);
  return polled;
}
