/*
 * Holds the checks and the queue that stand between the game and platform services. A strict UTF-8
 * decoder feeds both a character counter and a validator for http and https links, which checks
 * the host name, IPv4, bracketed IPv6 and port. A two-flag atomic gate lets at most one link be
 * opened per grant. A fixed-size queue under one mutex holds pending requests and published
 * responses: submit checks a request, gives it a nonzero id, stores it and calls the handler
 * outside the lock. publish_response matches a pending id and stores at most one response for each
 * request. poll hands out the oldest response and drops its request.
 */
#include "vexlor_platform_services.h"

#include <pthread.h>
#include <stdbool.h>
#include <string.h>

/* The record sizes are fixed at compile time, so any field change that alters them fails the
   build. */
_Static_assert(sizeof(VexlorPlatformServiceRequest) == 160, "request record is 160 bytes");
_Static_assert(sizeof(VexlorPlatformServiceResponse) == 544, "response record is 544 bytes");

/* ---- UTF-8 -------------------------------------------------------------- */

/* Length of the well-formed UTF-8 sequence at bytes (no overlong form, no
 * surrogate, at most U+10FFFF) and its code point; 0 when malformed. */
static size_t utf8_sequence(const uint8_t* bytes, size_t remaining, uint32_t* code_point) {
  const uint8_t lead = bytes[0];
  size_t length;
  /* `low` and `high` bound only the second byte. E0 needs at least A0 to refuse overlong
     three-byte forms, ED at most 9F to refuse the surrogates D800 to DFFF, F0 at least 90 to
     refuse overlong four-byte forms, and F4 at most 8F to stop at U+10FFFF. Leads C0, C1 and F5
     upward fall to the last branch. */
  uint8_t low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    *code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    *code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    *code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  /* A sequence cut off by the end of the buffer counts as malformed, so no byte past `remaining`
     is read. */
  if (remaining < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = bytes[i];
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    *code_point = (*code_point << 6) | (next & 0x3Fu);
  }
  return length;
}

/* Counts code points. Any malformed sequence anywhere makes the result -1, and an empty buffer
   gives 0. */
int64_t vexlor_utf8_char_count(const uint8_t* bytes, size_t length) {
  int64_t count = 0;
  size_t at = 0;
  while (at < length) {
    uint32_t code_point;
    const size_t step = utf8_sequence(bytes + at, length - at, &code_point);
    if (step == 0) return -1;
    at += step;
    ++count;
  }
  return count;
}

/* ---- URL validation ----------------------------------------------------- */

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
static bool is_hex(uint8_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static bool is_alpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static bool starts_with(const uint8_t* bytes, size_t length, const char* prefix) {
  const size_t n = strlen(prefix);
  return length >= n && memcmp(bytes, prefix, n) == 0;
}

/* Every byte is allowed in a link: no control or space, no backslash, no
 * DEL, escapes complete, UTF-8 well formed and free of C1 controls. */
static bool url_bytes_are_clean(const uint8_t* bytes, size_t length) {
  size_t at = 0;
  while (at < length) {
    const uint8_t c = bytes[at];
    /* The test `c <= 0x20` covers NUL, the other controls and space. */
    if (c <= 0x20 || c == '\\' || c == 0x7F) return false;
    if (c == '%') {
      /* A '%' needs two hex digits after it; "%4" at the end, or "%G1", refuses the link. */
      if (length - at < 3 || !is_hex(bytes[at + 1]) || !is_hex(bytes[at + 2])) return false;
      at += 3;
      continue;
    }
    if (c < 0x80) {
      ++at;
      continue;
    }
    uint32_t code_point;
    const size_t step = utf8_sequence(bytes + at, length - at, &code_point);
    /* The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F and are refused even though
       the encoding is well formed. */
    if (step == 0 || (code_point >= 0x80 && code_point <= 0x9F)) return false;
    at += step;
  }
  return true;
}

/* 1 to 5 digits with a value from 1 to 65535. */
static bool is_port(const uint8_t* text, size_t length) {
  /* Example: "65536" and "0" are refused and "080" passes as 80; five digits cannot overflow the
     32-bit value. */
  if (length < 1 || length > 5) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!is_digit(text[i])) return false;
    value = value * 10 + (uint32_t)(text[i] - '0');
  }
  return value >= 1 && value <= 65535;
}

/* Groups of 1 to 4 hex digits separated by ':'; one "::" at most, which
 * stands for at least one missing group; otherwise exactly 8 groups. */
static bool is_ipv6(const uint8_t* text, size_t length) {
  size_t at = 0;
  int groups = 0;
  bool compressed = false;
  if (length >= 2 && text[0] == ':' && text[1] == ':') {
    compressed = true;
    at = 2;
  }
  while (at < length) {
    size_t digits = 0;
    while (at + digits < length && digits < 5 && is_hex(text[at + digits])) ++digits;
    if (digits < 1 || digits > 4) return false;
    ++groups;
    at += digits;
    if (at == length) break;
    if (text[at] != ':') return false;
    ++at;
    /* A second ':' right after a separator is the one allowed "::". A single ':' at the end is
       refused. Dotted IPv4 tails fail because '.' is neither hex nor ':'. */
    if (at < length && text[at] == ':') {
      if (compressed) return false;
      compressed = true;
      ++at;
    } else if (at == length) {
      return false;
    }
  }
  /* Examples: "::" has 0 groups and passes, "1::" has 1 and passes, and "1:2:3:4:5:6:7::8" has 8
     groups with "::" and is refused. */
  return compressed ? groups < 8 : groups == 8;
}

/* A label of letters, digits and '-', 1 to 63 bytes, no '-' at either end. */
static bool is_label(const uint8_t* text, size_t length, bool* all_digits) {
  /* `all_digits` is set only after the length checks; callers return at once on false and never
     read it then. */
  if (length < 1 || length > 63 || text[0] == '-' || text[length - 1] == '-') return false;
  *all_digits = true;
  for (size_t i = 0; i < length; ++i) {
    if (!is_digit(text[i])) *all_digits = false;
    if (!is_digit(text[i]) && !is_alpha(text[i]) && text[i] != '-') return false;
  }
  return true;
}

/* A dotted-quad part: below 256, at most 3 digits, no leading zero. */
static bool is_ipv4_part(const uint8_t* text, size_t length) {
  if (length < 1 || length > 3 || (length > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = value * 10 + (uint32_t)(text[i] - '0');
  return value < 256;
}

static bool is_host_name(const uint8_t* host, size_t length) {
  if (length < 1 || length > 253 || host[0] == '.' || host[length - 1] == '.') return false;
  bool numeric = true;
  int labels = 0;
  bool quad_parts_ok = true;
  size_t start = 0;
  /* Letting `at` reach `length` treats the end as a final dot, which closes the last label. */
  for (size_t at = 0; at <= length; ++at) {
    if (at < length && host[at] != '.') continue;
    bool all_digits;
    if (!is_label(host + start, at - start, &all_digits)) return false;
    numeric = numeric && all_digits;
    quad_parts_ok = quad_parts_ok && all_digits && is_ipv4_part(host + start, at - start);
    ++labels;
    start = at + 1;
  }
  return !numeric || (labels == 4 && quad_parts_ok);
}

static bool is_authority(const uint8_t* text, size_t length) {
  if (length == 0) return false;
  /* '@' is refused, so no user part can come before the host; bytes above 0x7F are refused here
     although the path may hold UTF-8. */
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '@' || text[i] >= 0x80) return false;
  if (text[0] == '[') {
    size_t close = 1;
    while (close < length && text[close] != ']') ++close;
    /* An unclosed '[' and an empty "[]" are both refused. */
    if (close == length || close == 1 || !is_ipv6(text + 1, close - 1)) return false;
    const size_t after = close + 1;
    if (after == length) return true;
    /* After ']' only ":port" may follow. */
    return text[after] == ':' && is_port(text + after + 1, length - after - 1);
  }
  size_t colon = length;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != ':') continue;
    /* A second ':' outside brackets is refused, so an IPv6 address must be bracketed. */
    if (colon != length) return false;
    colon = i;
  }
  if (!is_host_name(text, colon)) return false;
  /* "host:" with an empty port fails is_port. */
  return colon == length || is_port(text + colon + 1, length - colon - 1);
}

int32_t vexlor_external_url_validate(const uint8_t* bytes, size_t length) {
  if (bytes == NULL || length < VEXLOR_EXTERNAL_URL_MIN_BYTES || length > VEXLOR_EXTERNAL_URL_MAX_BYTES) return 0;
  size_t start;
  if (starts_with(bytes, length, "https://") && length > 8) {
    start = 8;
  } else if (starts_with(bytes, length, "http://")) {
    start = 7;
  } else {
    return 0;
  }
  size_t end = start;
  while (end < length && bytes[end] != '/' && bytes[end] != '?' && bytes[end] != '#') ++end;
  /* url_bytes_are_clean scans the whole link again, scheme and authority included. */
  return is_authority(bytes + start, end - start) && url_bytes_are_clean(bytes, length) ? 1 : 0;
}

/* ---- Link action gate --------------------------------------------------- */

/* Both words are read and written atomically only: a frame may re-arm or
 * clear the gate while another thread asks it for a link. Such a request
 * sees each word either before or after the change. */
static void store_gate(VexlorExternalUrlActionGate* gate, int32_t allowed, int32_t blocked) {
  __atomic_store_n(&gate->blocked, blocked, __ATOMIC_RELEASE);
  __atomic_store_n(&gate->allowed, allowed, __ATOMIC_RELEASE);
}

void vexlor_external_url_action_begin_frame(VexlorExternalUrlActionGate* gate, int32_t allowed, int32_t blocked) {
  if (gate == NULL) return;
  /* Any nonzero argument is stored as 1. */
  store_gate(gate, allowed != 0, blocked != 0);
}

void vexlor_external_url_action_clear(VexlorExternalUrlActionGate* gate) {
  if (gate == NULL) return;
  store_gate(gate, 0, 0);
}

int32_t vexlor_external_url_action_request(VexlorExternalUrlActionGate* gate, const uint8_t* bytes, size_t length,
                                           VexlorExternalUrlOpen open, void* user_data) {
  /* The link is checked before the gate, so a malformed link gives -1 even when there is no gate.
     0 means the gate refused it or the open failed, and 1 means it was opened. */
  if (!vexlor_external_url_validate(bytes, length)) return -1;
  if (gate == NULL || __atomic_load_n(&gate->blocked, __ATOMIC_ACQUIRE) != 0) return 0;
  /* Taking the grant and clearing it is one step, so two threads sharing a
   * gate cannot both open a link on one grant. */
  if (__atomic_exchange_n(&gate->allowed, 0, __ATOMIC_ACQ_REL) == 0) return 0;
  /* The grant has already been taken here, so a null or failing callback still uses it up. */
  if (open == NULL) return 0;
  return open(bytes, length, user_data) > 0 ? 1 : 0;
}

/* ---- Service queue ------------------------------------------------------ */

static struct {
  pthread_mutex_t mutex;
  /* Pending requests in submission order, `request_count` of them. A request stays here until poll
     takes a response with its codes. */
  VexlorPlatformServiceRequest requests[VEXLOR_PLATFORM_SERVICE_SLOTS];
  /* Published responses, oldest first; poll always takes index 0. */
  VexlorPlatformServiceResponse responses[VEXLOR_PLATFORM_SERVICE_SLOTS];
  int32_t request_count;
  int32_t response_count;
  /* The last id given out. reset leaves it as it is, so ids keep advancing across resets. */
  int64_t last_id;
  VexlorPlatformServiceHandler handler;
  void* handler_data;
} queue = {.mutex = PTHREAD_MUTEX_INITIALIZER};

/* Payloads are limited to 0x20 to 0x7E, so no NUL, control byte or UTF-8 gets in. */
static bool is_printable_ascii(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  return true;
}

static int32_t pending_index_of_id(int64_t id) {
  for (int32_t i = 0; i < queue.request_count; ++i)
    if (queue.requests[i].id == id) return i;
  return -1;
}

static bool key_is_pending(int32_t request_key) {
  for (int32_t i = 0; i < queue.request_count; ++i)
    if (queue.requests[i].request_key == request_key) return true;
  return false;
}

/* The id after `id`, wrapping from the largest value to the smallest and
 * skipping 0. */
static int64_t following_id(int64_t id) {
  /* The addition is done unsigned, so INT64_MAX wraps to INT64_MIN without signed overflow, and -1
     steps past 0 to 1. */
  const int64_t next = (int64_t)((uint64_t)id + 1u);
  return next == 0 ? 1 : next;
}

static int64_t take_next_id(void) {
  int64_t id = following_id(queue.last_id);
  while (pending_index_of_id(id) >= 0) id = following_id(id);
  queue.last_id = id;
  return id;
}

/* Responses are tied to requests by these three codes, not by id. */
static bool same_codes(const VexlorPlatformServiceResponse* response, const VexlorPlatformServiceRequest* request) {
  return response->service_id == request->service_id && response->operation == request->operation &&
         response->request_key == request->request_key;
}

void vexlor_platform_service_set_handler(VexlorPlatformServiceHandler handler, void* user_data) {
  pthread_mutex_lock(&queue.mutex);
  queue.handler = handler;
  queue.handler_data = user_data;
  pthread_mutex_unlock(&queue.mutex);
}

/* The handler and `last_id` survive a reset. */
void vexlor_platform_service_reset(void) {
  pthread_mutex_lock(&queue.mutex);
  memset(queue.requests, 0, sizeof queue.requests);
  memset(queue.responses, 0, sizeof queue.responses);
  queue.request_count = 0;
  queue.response_count = 0;
  pthread_mutex_unlock(&queue.mutex);
}

int32_t vexlor_platform_service_submit(int32_t service_id, int32_t operation, int32_t request_key,
                                       const uint8_t* bytes, size_t length) {
  /* Argument checks return -1 before the lock is taken. */
  if (service_id <= 0 || operation <= 0 || request_key <= 0 || bytes == NULL || length < 1 ||
      length > VEXLOR_PLATFORM_SERVICE_PAYLOAD_MAX || !is_printable_ascii(bytes, length))
    return -1;

  pthread_mutex_lock(&queue.mutex);
  /* A duplicate pending key gives -1, which a caller can tell apart from a full queue (0). */
  if (key_is_pending(request_key)) {
    pthread_mutex_unlock(&queue.mutex);
    return -1;
  }
  if (queue.request_count == VEXLOR_PLATFORM_SERVICE_SLOTS) {
    pthread_mutex_unlock(&queue.mutex);
    return 0;
  }
  VexlorPlatformServiceRequest request;
  memset(&request, 0, sizeof request);
  request.service_id = service_id;
  request.operation = operation;
  request.request_key = request_key;
  request.id = take_next_id();
  request.length = (uint32_t)length;
  memcpy(request.payload, bytes, length);
  queue.requests[queue.request_count++] = request;
  /* The handler and its data are copied under the lock, so the call uses one matching pair even if
     set_handler runs at the same time. */
  const VexlorPlatformServiceHandler handler = queue.handler;
  void* const handler_data = queue.handler_data;
  pthread_mutex_unlock(&queue.mutex);

  /* The handler runs without the lock, so it may publish at once. */
  const int32_t answer = handler != NULL ? handler(&request, handler_data) : 0;
  if (answer == VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED) return 1;
  /* Otherwise the submit still returns 1, and a response is published for it: NO_HANDLER for an
     answer of 0 (no handler counts as 0) and HANDLER_ERROR for any other answer. */
  const int32_t status =
      answer == 0 ? VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER : VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR;
  vexlor_platform_service_publish_response(request.id, status, 0, NULL, 0);
  return 1;
}

int32_t vexlor_platform_service_publish_response(int64_t id, int32_t status, int32_t value, const uint8_t* text,
                                                 size_t length) {
  /* Status must be 1 to 5. Id 0 is never given out, so it is refused here. */
  if (id == 0 || status < 1 || status > 5 || length > VEXLOR_PLATFORM_SERVICE_TEXT_MAX) return -1;
  if (text == NULL && length > 0) return -1;
  if (length > 0 && memchr(text, 0, length) != NULL) return -1;
  /* The text must be well-formed UTF-8. Its character count is worked out before the lock and
     stored next to the byte length. */
  const int64_t characters = length > 0 ? vexlor_utf8_char_count(text, length) : 0;
  if (characters < 0) return -1;

  pthread_mutex_lock(&queue.mutex);
  /* The id must still be pending; an unknown id, or one whose response was already polled, gives
     -1. */
  const int32_t pending = pending_index_of_id(id);
  int32_t result = 1;
  if (pending < 0) {
    result = -1;
  } else {
    const VexlorPlatformServiceRequest* request = &queue.requests[pending];
    /* One response per request: a second publish with the same codes gives -1. */
    for (int32_t i = 0; i < queue.response_count && result == 1; ++i)
      if (same_codes(&queue.responses[i], request)) result = -1;
    /* A full response array gives 0, and the request stays pending. */
    if (result == 1 && queue.response_count == VEXLOR_PLATFORM_SERVICE_SLOTS) result = 0;
    if (result == 1) {
      VexlorPlatformServiceResponse* response = &queue.responses[queue.response_count++];
      memset(response, 0, sizeof *response);
      response->service_id = request->service_id;
      response->operation = request->operation;
      response->request_key = request->request_key;
      response->status = status;
      response->value = value;
      response->byte_length = (uint32_t)length;
      response->char_count = (uint32_t)characters;
      if (length > 0) memcpy(response->text, text, length);
    }
  }
  pthread_mutex_unlock(&queue.mutex);
  return result;
}

int32_t vexlor_platform_service_poll(VexlorPlatformServiceResponse* response, int32_t text_capacity) {
  /* A negative capacity gives -1 before the lock is taken. */
  if (response == NULL || text_capacity < 0) return -1;
  pthread_mutex_lock(&queue.mutex);
  int32_t result = 1;
  if (queue.response_count == 0) {
    result = 0;
  } else if (queue.responses[0].byte_length > (uint32_t)text_capacity) {
    result = -1;
  } else {
    *response = queue.responses[0];
    /* The first pending request with the same codes is removed and the later ones shift down,
       which keeps submission order. */
    for (int32_t i = 0; i < queue.request_count; ++i) {
      if (!same_codes(response, &queue.requests[i])) continue;
      memmove(&queue.requests[i], &queue.requests[i + 1],
              (size_t)(queue.request_count - i - 1) * sizeof queue.requests[0]);
      --queue.request_count;
      break;
    }
    /* The remaining responses shift down so the next oldest is at index 0. */
    memmove(&queue.responses[0], &queue.responses[1], (size_t)(queue.response_count - 1) * sizeof queue.responses[0]);
    --queue.response_count;
  }
  pthread_mutex_unlock(&queue.mutex);
  return result;
}
