// Fuzzes the platform service queue with sequences of submit, publish, poll,
// reset and handler changes, checked step by step against a model of the
// queue: every result, the ids (unique among pending requests, each the one
// after the last), the counts (at most 16 of each), and every polled response,
// byte for byte, in the order it was published. The handler takes a request,
// declines it, fails, or publishes its response at once from inside the call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "vexlor_platform_services.h"
#include "reference_utf8.hpp"

namespace {

// Aborts on a failed check; the default argument takes the caller's line, so the message points at
// the check that failed.
void check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "service_queue_fuzz: check on line %d failed\n", line);
  std::abort();
}

constexpr size_t slots = VEXLOR_PLATFORM_SERVICE_SLOTS;

struct Request {
  int32_t service_id, operation, request_key;
  int64_t id;
  std::string payload;
};

struct Response {
  int32_t service_id, operation, request_key, status, value;
  std::string text;
};

// Wraps through unsigned arithmetic so the step past the largest id stays defined, and skips 0,
// which publishing rejects: -1 gives 1, not 0.
int64_t following_id(int64_t id) {
  const auto next = static_cast<int64_t>(static_cast<uint64_t>(id) + 1u);
  return next == 0 ? 1 : next;
}

struct Model {
  std::vector<Request> pending;
  std::deque<Response> responses;
  int64_t last_id = 0;

  // Linear scan, since the model holds at most slots requests.
  const Request* pending_with_id(int64_t id) const {
    for (const Request& r : pending) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  // The id the queue should hand out next: the one after the last, passing over any still pending,
  // so after wrapping an id is never shared with a live request.
  int64_t next_id() const {
    int64_t id = following_id(last_id);
    while (pending_with_id(id) != nullptr) id = following_id(id);
    return id;
  }

  // What publishing gives; a stored response joins the end of the queue.
  int32_t publish(int64_t id, int32_t status, int32_t value, const std::string& text) {
    // Checks run in this order: a duplicate for the same service, operation and key gives -1 even
    // when the response queue is full, and only a new, valid response can get 0.
    if (id == 0 || status < 1 || status > 5 || text.size() > VEXLOR_PLATFORM_SERVICE_TEXT_MAX) return -1;
    if (text.find('\0') != std::string::npos || !reference_utf8(text)) return -1;
    const Request* request = pending_with_id(id);
    if (request == nullptr) return -1;
    for (const Response& r : responses) {
      if (r.service_id == request->service_id && r.operation == request->operation &&
          r.request_key == request->request_key)
        return -1;
    }
    if (responses.size() == slots) return 0;
    responses.push_back({request->service_id, request->operation, request->request_key, status, value, text});
    return 1;
  }

  void clear() {
    pending.clear();
    responses.clear();
  }
};

// Shared with the handler callback and kept between inputs; start_run replaces it at the start of
// each input.
Model model;

// What the handler does with the next request.
enum class HandlerMode { None, Takes, Declines, Fails, AnswersAtOnce };

struct HandlerPlan {
  HandlerMode mode = HandlerMode::None;
  int32_t status = 1;
  int32_t value = 0;
  std::string text;
  int32_t calls = 0;
  // A copy of the record the handler was given, so it can be checked after the submit call has
  // returned.
  VexlorPlatformServiceRequest seen{};
  int32_t published = 0;  // what its own publish gave
};

HandlerPlan plan;

// The request a handler is given is the one submitted, with its id.
void check_request_record(const VexlorPlatformServiceRequest& record, const Request& expected) {
  check(record.service_id == expected.service_id && record.operation == expected.operation &&
        record.request_key == expected.request_key && record.id == expected.id);
  check(record.zero[0] == 0 && record.zero[1] == 0 && record.zero[2] == 0 && record.zero[3] == 0);
  check(record.length == expected.payload.size());
  check(std::memcmp(record.payload, expected.payload.data(), expected.payload.size()) == 0);
  for (size_t i = expected.payload.size(); i < sizeof record.payload; ++i) check(record.payload[i] == 0);
}

// Called by the queue from inside vexlor_platform_service_submit; 7 stands for any answer that is
// neither acceptance nor a plain decline.
int32_t handler(const VexlorPlatformServiceRequest* request, void*) {
  plan.calls += 1;
  plan.seen = *request;
  switch (plan.mode) {
    case HandlerMode::Takes:
      return VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED;
    case HandlerMode::Declines:
      return 0;
    case HandlerMode::Fails:
      return 7;
    case HandlerMode::AnswersAtOnce:
      plan.published = vexlor_platform_service_publish_response(
          request->id, plan.status, plan.value, reinterpret_cast<const uint8_t*>(plan.text.data()), plan.text.size());
      return VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED;
    case HandlerMode::None:
      break;
  }
  return 0;
}

bool printable(const std::string& bytes) {
  // A char above 0x7E is negative where char is signed, so every non-ASCII byte fails too.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// One draw in eight gives a run of 'x' of a chosen length, so exact length limits are reached far
// more often than by random strings.
std::string some_text(FuzzedDataProvider& in, size_t longest) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return std::string(in.ConsumeIntegralInRange<size_t>(0, longest), 'x');
  return in.ConsumeRandomLengthString(longest);
}

// A narrow range that includes -1 and 0, so invalid codes turn up and request keys often collide.
int32_t small_code(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<int32_t>(-1, 20); }

void set_handler(FuzzedDataProvider& in) {
  plan.mode = static_cast<HandlerMode>(in.ConsumeIntegralInRange<int>(0, 4));
  // 0 and 6 lie just outside the status range 1..5 that the model accepts.
  plan.status = in.ConsumeIntegralInRange<int32_t>(0, 6);
  plan.value = in.ConsumeIntegral<int32_t>();
  plan.text = some_text(in, 520);
  vexlor_platform_service_set_handler(plan.mode == HandlerMode::None ? nullptr : handler, nullptr);
}

void submit(FuzzedDataProvider& in) {
  // A braced list is evaluated left to right, so the three codes are consumed in field order; the
  // id is the one the queue should assign.
  const Request request{small_code(in), small_code(in), small_code(in), model.next_id(), some_text(in, 140)};
  int32_t expected = 1;
  if (request.service_id <= 0 || request.operation <= 0 || request.request_key <= 0 || request.payload.empty() ||
      request.payload.size() > VEXLOR_PLATFORM_SERVICE_PAYLOAD_MAX || !printable(request.payload)) {
    expected = -1;
  } else if (std::any_of(model.pending.begin(), model.pending.end(),
                         [&](const Request& r) { return r.request_key == request.request_key; })) {
    expected = -1;
  } else if (model.pending.size() == slots) {
    expected = 0;
  }

  // Reset so the count covers only this submit.
  plan.calls = 0;
  const int32_t result =
      vexlor_platform_service_submit(request.service_id, request.operation, request.request_key,
                                     reinterpret_cast<const uint8_t*>(request.payload.data()), request.payload.size());
  check(result == expected);
  const bool handled = expected == 1 && plan.mode != HandlerMode::None;
  check(plan.calls == (handled ? 1 : 0));
  if (expected != 1) return;

  // The request must be pending in the model before any publish below, as the handler's own
  // publish already saw it pending in the queue.
  model.pending.push_back(request);
  model.last_id = request.id;
  if (handled) check_request_record(plan.seen, request);
  switch (plan.mode) {
    case HandlerMode::None:
    case HandlerMode::Declines:
      // A submit with no handler or a declined one gets an immediate empty response; it always
      // fits, because responses never outnumber pending requests, which had room for this one, and
      // keys are unique among pending requests.
      check(model.publish(request.id, VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER, 0, "") == 1);
      break;
    case HandlerMode::Fails:
      check(model.publish(request.id, VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR, 0, "") == 1);
      break;
    case HandlerMode::AnswersAtOnce:
      check(plan.published == model.publish(request.id, plan.status, plan.value, plan.text));
      break;
    case HandlerMode::Takes:
      break;
  }
}

void publish(FuzzedDataProvider& in) {
  int64_t id = in.ConsumeIntegral<int64_t>();
  // Three times in four, when anything is pending, a live id is used; a raw 64-bit id is almost
  // never one.
  if (!model.pending.empty() && in.ConsumeIntegralInRange<int>(0, 3) != 0)
    id = model.pending[in.ConsumeIntegralInRange<size_t>(0, model.pending.size() - 1)].id;
  const int32_t status = in.ConsumeIntegralInRange<int32_t>(0, 6);
  const int32_t value = in.ConsumeIntegral<int32_t>();
  const std::string text = some_text(in, 520);
  // An empty text is sometimes passed as a null pointer, which must give the same result as an
  // empty one.
  const bool null_text = text.empty() && in.ConsumeBool();
  const int32_t result = vexlor_platform_service_publish_response(
      id, status, value, null_text ? nullptr : reinterpret_cast<const uint8_t*>(text.data()), text.size());
  check(result == model.publish(id, status, value, text));
}

void poll(FuzzedDataProvider& in) {
  const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(-1, 600);
  VexlorPlatformServiceResponse record;
  // The fill makes any byte the poll leaves unwritten visible, above all the zero padding after
  // the text.
  std::memset(&record, 0xAB, sizeof record);
  const int32_t result = vexlor_platform_service_poll(&record, capacity);
  if (capacity < 0) {
    check(result == -1);
    return;
  }
  if (model.responses.empty()) {
    check(result == 0);
    return;
  }
  const Response& oldest = model.responses.front();
  // A response too long for the buffer is refused and stays at the front, so the model keeps it.
  if (oldest.text.size() > static_cast<size_t>(capacity)) {
    check(result == -1);
    return;
  }
  check(result == 1);
  check(record.service_id == oldest.service_id && record.operation == oldest.operation &&
        record.request_key == oldest.request_key && record.status == oldest.status && record.value == oldest.value);
  // The dereference holds because the model only stores text that passed the UTF-8 check.
  check(record.byte_length == oldest.text.size() && record.char_count == *reference_utf8_characters(oldest.text));
  check(std::memcmp(record.text, oldest.text.data(), oldest.text.size()) == 0);
  for (size_t i = oldest.text.size(); i < sizeof record.text; ++i) check(record.text[i] == 0);
  // Polling a response completes its request, which leaves the pending list.
  const auto answered = std::find_if(model.pending.begin(), model.pending.end(), [&](const Request& r) {
    return r.service_id == oldest.service_id && r.operation == oldest.operation && r.request_key == oldest.request_key;
  });
  check(answered != model.pending.end());
  model.pending.erase(answered);
  model.responses.pop_front();
}

// The queue keeps its id sequence across resets and inputs: a first request,
// taken by the handler, shows where it stands.
void start_run() {
  vexlor_platform_service_reset();
  plan = HandlerPlan{};
  plan.mode = HandlerMode::Takes;
  vexlor_platform_service_set_handler(handler, nullptr);
  check(vexlor_platform_service_submit(1, 1, 1, reinterpret_cast<const uint8_t*>("?"), 1) == 1);
  model = Model{};
  // The model's next id then matches the one after the probe request, which the second reset
  // discards.
  model.last_id = plan.seen.id;
  vexlor_platform_service_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  start_run();
  while (in.remaining_bytes() > 0) {
    // Weights: a handler change or a reset one time in ten each, a submit three, a publish two, a
    // poll three; once the data runs out the loop stops.
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        set_handler(in);
        break;
      case 1:
        vexlor_platform_service_reset();
        // last_id survives, as the queue's id sequence does.
        model.clear();
        break;
      case 2:
      case 3:
      case 4:
        submit(in);
        break;
      case 5:
      case 6:
        publish(in);
        break;
      default:
        poll(in);
        break;
    }
    // Every queued response answers a distinct pending request, so responses can never outnumber
    // pending requests.
    check(model.pending.size() <= slots && model.responses.size() <= model.pending.size());
  }
  return 0;
}
