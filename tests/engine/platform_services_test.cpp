/*
 * Exercises a platform-service bridge in which the game submits short ASCII requests under keys it
 * chooses, an optional installed handler is told of each one, answers arrive through
 * publish_response, and the game collects them with poll. Submit validates a request, gives it a
 * fresh id and calls the handler; the handler's return decides whether the request waits for a
 * published answer or is answered at once with a status. Poll hands back responses in the order
 * they were published and frees the request's key. At most sixteen requests may be pending, and
 * reset clears both queues while keeping the handler and the id counter. The last tests drive the
 * game-facing wrappers, which read registered text literals and fill registered arrays.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vexlor_platform_services.h"
#include "external_links.hpp"
#include "fnv.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace {

using vexlor::key_continue;
using vexlor::key_of;

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

int32_t submit(int32_t service, int32_t operation, int32_t key, const std::string& payload) {
  // Passes the bytes and size with no terminator, so the payload length is exactly text.size().
  return vexlor_platform_service_submit(service, operation, key, bytes_of(payload), payload.size());
}

int32_t publish(int64_t id, int32_t status, int32_t value, const std::string& text) {
  return vexlor_platform_service_publish_response(id, status, value, bytes_of(text), text.size());
}

std::string text_of(const VexlorPlatformServiceResponse& response) {
  // Built from byte_length rather than a terminator, so the text is taken exactly as stored.
  return std::string(reinterpret_cast<const char*>(response.text), response.byte_length);
}

// What the installed handler saw, and what it answers.
struct HandlerLog {
  // The handler's return value; ACCEPTED makes each request wait for a published response.
  int32_t answer = VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED;
  // Guards requests, because submit may call the handler from several threads at once, as the
  // concurrency test does.
  std::mutex mutex;
  // Whole records are copied inside the handler so the test can inspect them after it returns.
  std::vector<VexlorPlatformServiceRequest> requests;
};

int32_t logging_handler(const VexlorPlatformServiceRequest* request, void* user_data) {
  auto* log = static_cast<HandlerLog*>(user_data);
  std::lock_guard<std::mutex> hold(log->mutex);
  log->requests.push_back(*request);
  return log->answer;
}

class PlatformServices : public ::testing::Test {
 protected:
  // Clearing before and after keeps one test's handler or queued responses out of the next. The
  // handler is removed before the reset because reset keeps the handler.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    vexlor_platform_service_set_handler(nullptr, nullptr);
    vexlor_platform_service_reset();
  }
  // Installs logging_handler with this fixture's log as user data, so every request is logged and
  // answered with answer.
  void install(int32_t answer) {
    log.answer = answer;
    vexlor_platform_service_set_handler(logging_handler, &log);
  }
  HandlerLog log;
};

TEST_F(PlatformServices, WithoutAHandlerEveryRequestIsAnsweredWithStatus4) {
  // 1 means the request was accepted. With no handler it is answered at once, but its key stays
  // taken until that response is polled.
  ASSERT_EQ(submit(3, 2, 77, "get score"), 1);
  EXPECT_EQ(submit(4, 4, 77, "again"), -1) << "the key is still pending";

  VexlorPlatformServiceResponse response;
  // Filled with 0xAB so the checks below prove that poll writes every field and zeroes the whole
  // text buffer, not just the bytes in use.
  std::memset(&response, 0xAB, sizeof response);
  ASSERT_EQ(vexlor_platform_service_poll(&response, 0), 1);
  EXPECT_EQ(response.service_id, 3);
  EXPECT_EQ(response.operation, 2);
  EXPECT_EQ(response.request_key, 77);
  EXPECT_EQ(response.status, VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER);
  EXPECT_EQ(response.value, 0);
  EXPECT_EQ(response.byte_length, 0u);
  EXPECT_EQ(response.char_count, 0u);
  EXPECT_EQ(std::vector<uint8_t>(response.text, response.text + sizeof response.text),
            std::vector<uint8_t>(sizeof response.text, 0));
  // Only one response was queued, so the queue is now empty.
  EXPECT_EQ(vexlor_platform_service_poll(&response, 0), 0);

  EXPECT_EQ(submit(4, 4, 77, "again"), 1) << "polling the response frees the key";
}

TEST_F(PlatformServices, HandlerSeesTheFullRequestRecord) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(5, 6, 7, "abc"), 1);
  // 128 bytes is the longest payload accepted; the refusal test shows 129 is rejected.
  ASSERT_EQ(submit(5, 6, 8, std::string(128, '~')), 1);
  ASSERT_EQ(log.requests.size(), 2u);

  const VexlorPlatformServiceRequest& first = log.requests[0];
  EXPECT_EQ(first.service_id, 5);
  EXPECT_EQ(first.operation, 6);
  EXPECT_EQ(first.request_key, 7);
  EXPECT_NE(first.id, 0);
  EXPECT_EQ(first.length, 3u);
  // Raw-byte checks pin the record layout: offsets 12 through 15 are zero, the payload starts at
  // offset 28, and every byte after it up to offset 160 is zero. Even a full 128-byte payload is
  // therefore followed by NUL bytes.
  const auto* raw = reinterpret_cast<const uint8_t*>(&first);
  EXPECT_EQ(std::vector<uint8_t>(raw + 12, raw + 16), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 28), 3), "abc");
  EXPECT_EQ(std::vector<uint8_t>(raw + 31, raw + 160), std::vector<uint8_t>(129, 0));

  // Each accepted submit takes the next id, wrapping from INT64_MAX to INT64_MIN; the earlier
  // check rules out 0.
  EXPECT_EQ(log.requests[1].id, first.id == INT64_MAX ? INT64_MIN : first.id + 1);
  EXPECT_EQ(log.requests[1].length, 128u);

  VexlorPlatformServiceResponse response;
  EXPECT_EQ(vexlor_platform_service_poll(&response, 512), 0) << "an accepted request waits for its answer";
}

TEST_F(PlatformServices, HandlerResultsOtherThanAcceptedAreAnsweredAtOnce) {
  // A handler result of 0 maps to the no-handler status, and the other non-accepted results here,
  // 2 and -1, map to the handler-error status. Each such response carries value 0 and no text, and
  // polling it frees key 40 for the next round.
  const struct {
    int32_t answer;
    int32_t status;
  } cases[] = {{0, VEXLOR_PLATFORM_SERVICE_STATUS_NO_HANDLER},
               {2, VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR},
               {-1, VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR}};
  for (const auto& c : cases) {
    install(c.answer);
    ASSERT_EQ(submit(1, 1, 40, "x"), 1);
    VexlorPlatformServiceResponse response;
    ASSERT_EQ(vexlor_platform_service_poll(&response, 1), 1) << c.answer;
    EXPECT_EQ(response.status, c.status) << c.answer;
    EXPECT_EQ(response.value, 0);
    EXPECT_EQ(response.byte_length, 0u);
  }
}

TEST_F(PlatformServices, SubmitRefusesBadRequestsAndQueuesNothing) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  // Payload rules shown: service 0 and key 0 are refused, the operation must not be negative, the
  // length must be 1 to 128, and each byte must be printable ASCII from space to tilde. NUL, other
  // control bytes, DEL and bytes above 0x7F are refused.
  const struct {
    const char* name;
    int32_t service, operation, key;
    std::string payload;
  } cases[] = {
      {"service 0", 0, 1, 1, "x"},
      {"negative operation", 1, -1, 1, "x"},
      {"key 0", 1, 1, 0, "x"},
      {"empty payload", 1, 1, 1, ""},
      {"129 bytes", 1, 1, 1, std::string(129, 'a')},
      {"control byte", 1, 1, 1, "a\x1F"},
      {"DEL", 1, 1, 1, "a\x7F"},
      {"NUL", 1, 1, 1, std::string("a\0b", 3)},
      {"non-ASCII", 1, 1, 1, "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(submit(c.service, c.operation, c.key, c.payload), -1) << c.name;
  EXPECT_EQ(vexlor_platform_service_submit(1, 1, 1, nullptr, 3), -1);
  // Refused requests never reach the handler and take no key.
  EXPECT_TRUE(log.requests.empty());
  EXPECT_EQ(submit(1, 1, 1, " !~"), 1) << "every key is still free";
}

TEST_F(PlatformServices, SixteenPendingRequestsFillTheQueue) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  for (int32_t key = 1; key <= 16; ++key) ASSERT_EQ(submit(2, 1, key, "r"), 1) << key;
  // 0 means the sixteen-slot queue is full, which is distinct from the -1 refusal.
  EXPECT_EQ(submit(2, 1, 17, "r"), 0);
  EXPECT_EQ(submit(2, 1, 16, "r"), -1) << "a duplicate key is refused before the queue counts as full";
  EXPECT_EQ(log.requests.size(), 16u);

  // Publishing for the fifth request (key 5) and polling it frees one slot, so key 17 now fits and
  // key 18 then meets a full queue again.
  ASSERT_EQ(publish(log.requests[4].id, 1, 0, ""), 1);
  VexlorPlatformServiceResponse response;
  ASSERT_EQ(vexlor_platform_service_poll(&response, 0), 1);
  EXPECT_EQ(response.request_key, 5);
  EXPECT_EQ(submit(2, 1, 17, "r"), 1) << "the polled request left a slot";
  EXPECT_EQ(submit(2, 1, 18, "r"), 0);
}

TEST_F(PlatformServices, IdsStayUniqueAmongConcurrentSubmitters) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  std::vector<std::thread> submitters;
  for (int32_t t = 0; t < 4; ++t) {
    submitters.emplace_back([t] {
      // t * 4 + k covers keys 1 through 16 with no repeats, and sixteen fills the queue exactly,
      // so every submit must succeed.
      for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(submit(9, 1, t * 4 + k, "go"), 1);
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  // Sixteen distinct ids, none of them 0, show that each submit drew its own id even under
  // contention.
  std::set<int64_t> ids;
  std::set<int32_t> keys;
  for (const auto& request : log.requests) ids.insert(request.id), keys.insert(request.request_key);
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(PlatformServices, PublishRefusesBadResponsesAndLeavesTheQueueAlone) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(1, 2, 3, "q"), 1);
  const int64_t id = log.requests.at(0).id;
  const struct {
    const char* name;
    int64_t id;
    int32_t status;
    std::string text;
  } cases[] = {
      {"id 0", 0, 1, ""},
      {"unknown id", id + 1000, 1, ""},
      {"status 0", id, 0, ""},
      {"status 6", id, 6, ""},
      {"513 bytes", id, 1, std::string(513, 'a')},
      {"NUL", id, 1, std::string("a\0b", 3)},
      {"lone continuation byte", id, 1, "a\x80"},
      {"truncated sequence", id, 1, "\xE2\x82"},
      {"surrogate", id, 1, "\xED\xB0\x80"},
      {"overlong", id, 1, "\xC1\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(publish(c.id, c.status, 1, c.text), -1) << c.name;
  EXPECT_EQ(vexlor_platform_service_publish_response(id, 1, 1, nullptr, 2), -1);

  VexlorPlatformServiceResponse response;
  // None of the refused responses was queued.
  EXPECT_EQ(vexlor_platform_service_poll(&response, 512), 0);

  ASSERT_EQ(publish(id, 3, 11, "first"), 1);
  EXPECT_EQ(publish(id, 2, 12, "second"), -1) << "one response per request";
  ASSERT_EQ(vexlor_platform_service_poll(&response, 512), 1);
  EXPECT_EQ(text_of(response), "first");
  EXPECT_EQ(vexlor_platform_service_poll(&response, 512), 0);
  EXPECT_EQ(publish(id, 1, 0, ""), -1) << "a polled request is no longer pending";
}

TEST_F(PlatformServices, EveryPendingRequestHoldsOneResponse) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  for (int32_t key = 1; key <= 16; ++key) ASSERT_EQ(submit(2, 1, key, "r"), 1);
  // The value carries the request key so the poll order can be checked below.
  for (const auto& request : log.requests) ASSERT_EQ(publish(request.id, 1, request.request_key, ""), 1);
  // The response queue is as large as the request queue, so it never fills
  // up: a second response for any request is a duplicate.
  EXPECT_EQ(publish(log.requests[0].id, 1, 0, ""), -1);

  VexlorPlatformServiceResponse response;
  for (int32_t key = 1; key <= 16; ++key) {
    ASSERT_EQ(vexlor_platform_service_poll(&response, 0), 1);
    EXPECT_EQ(response.value, key) << "responses come back in the order they were published";
  }
}

TEST_F(PlatformServices, LargestTextCarriesItsCharacterCountAndNul) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(1, 1, 1, "q"), 1);
  // A two-byte and a four-byte UTF-8 sequence, padded with 'z' to the 512-byte limit. Each
  // sequence counts as one character, so char_count is 512 - 1 - 3 = 508.
  std::string text = "h\xC3\xA9llo \xF0\x9F\x90\x81";
  text.resize(512, 'z');
  ASSERT_EQ(publish(log.requests[0].id, 2, -5, text), 1);

  VexlorPlatformServiceResponse response;
  std::memset(&response, 0xAB, sizeof response);
  ASSERT_EQ(vexlor_platform_service_poll(&response, 512), 1);
  EXPECT_EQ(response.status, 2);
  EXPECT_EQ(response.value, -5);
  EXPECT_EQ(response.byte_length, 512u);
  EXPECT_EQ(response.char_count, 512u - 1 - 3);
  EXPECT_EQ(text_of(response), text);
  // The text buffer is 516 bytes, and the four bytes after a full 512-byte text are zeroed, so
  // even the longest text ends in NUL.
  EXPECT_EQ(std::vector<uint8_t>(response.text + 512, response.text + sizeof response.text),
            std::vector<uint8_t>(4, 0));
}

TEST_F(PlatformServices, TooSmallACapacityLeavesTheResponseQueued) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(1, 1, 1, "q"), 1);
  ASSERT_EQ(publish(log.requests[0].id, 1, 0, "twelve bytes"), 1);

  VexlorPlatformServiceResponse response;
  // Capacity is compared with byte_length with no room for a terminator, so 12 bytes need a
  // capacity of 12. A refused poll, including one with a null record or a negative capacity,
  // leaves the response queued for the next try.
  EXPECT_EQ(vexlor_platform_service_poll(&response, 11), -1);
  EXPECT_EQ(vexlor_platform_service_poll(&response, -1), -1);
  EXPECT_EQ(vexlor_platform_service_poll(nullptr, 100), -1);
  ASSERT_EQ(vexlor_platform_service_poll(&response, 12), 1);
  EXPECT_EQ(text_of(response), "twelve bytes");
}

TEST_F(PlatformServices, ResetEmptiesTheQueuesButKeepsTheHandlerAndIdSequence) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(1, 1, 1, "q"), 1);
  ASSERT_EQ(submit(1, 1, 2, "q"), 1);
  ASSERT_EQ(publish(log.requests[0].id, 1, 0, ""), 1);
  // After reset, the queued response for key 1 and the pending request for key 2 are both gone.
  vexlor_platform_service_reset();

  VexlorPlatformServiceResponse response;
  EXPECT_EQ(vexlor_platform_service_poll(&response, 0), 0);
  EXPECT_EQ(publish(log.requests[1].id, 1, 0, ""), -1);
  ASSERT_EQ(submit(1, 1, 1, "q"), 1);
  ASSERT_EQ(log.requests.size(), 3u) << "the handler stays installed";
  // Ids continue from before the reset rather than starting again.
  EXPECT_EQ(log.requests[2].id, log.requests[1].id + 1);
}

// A handler that answers on a worker thread while it still runs, which only
// works because submit calls it without the queue lock.
int32_t answer_from_worker(const VexlorPlatformServiceRequest* request, void*) {
  // Id and payload are copied before the worker starts. The join before returning means the
  // response is already queued when submit returns.
  const int64_t id = request->id;
  const std::string payload(reinterpret_cast<const char*>(request->payload), request->length);
  int32_t published = 0;
  std::thread worker([&] { published = publish(id, 1, static_cast<int32_t>(payload.size()), payload + "!"); });
  worker.join();
  // Any failure to publish returns a non-accepted result, which the test below catches through its
  // status check.
  return published == 1 ? VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED : -7;
}

// Answers at once on the submitting thread.
int32_t answer_inline(const VexlorPlatformServiceRequest* request, void*) {
  return publish(request->id, 3, 0, "now") == 1 ? VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED : -7;
}

TEST_F(PlatformServices, HandlerMayPublishFromAnyThreadWhileItRuns) {
  // Both handlers publish before returning, one from a worker thread and one inline. Submit must
  // still report 1, and exactly one response, the published one, must come back.
  for (auto handler : {answer_from_worker, answer_inline}) {
    vexlor_platform_service_set_handler(handler, nullptr);
    ASSERT_EQ(submit(8, 1, 5, "ping"), 1);
    VexlorPlatformServiceResponse response;
    ASSERT_EQ(vexlor_platform_service_poll(&response, 16), 1);
    EXPECT_NE(response.status, VEXLOR_PLATFORM_SERVICE_STATUS_HANDLER_ERROR);
    EXPECT_EQ(text_of(response), handler == answer_inline ? "now" : "ping!");
    EXPECT_EQ(vexlor_platform_service_poll(&response, 16), 0);
  }
}

TEST_F(PlatformServices, LaterAnswerFromAnotherThreadReachesThePoller) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  ASSERT_EQ(submit(8, 2, 6, "slow"), 1);
  ASSERT_EQ(submit(8, 2, 7, "fast"), 1);
  // Key 7 is published before key 6, so the poll order follows publishing, not submission.
  std::thread service([ids = std::array<int64_t, 2>{log.requests[0].id, log.requests[1].id}] {
    EXPECT_EQ(publish(ids[1], 1, 7, "fast done"), 1);
    EXPECT_EQ(publish(ids[0], 1, 6, "slow done"), 1);
  });
  service.join();
  VexlorPlatformServiceResponse response;
  ASSERT_EQ(vexlor_platform_service_poll(&response, 64), 1);
  EXPECT_EQ(response.request_key, 7);
  ASSERT_EQ(vexlor_platform_service_poll(&response, 64), 1);
  EXPECT_EQ(response.request_key, 6);
  EXPECT_EQ(text_of(response), "slow done");
}

// ---- game wrappers --------------------------------------------------------

int32_t literal(const std::string& text) {
  // Registers the text under its own key_of hash so the wrappers can find it by that id.
  const int32_t id = key_of(text);
  vexlor::upsert_jit_string_literal(id, text);
  return id;
}

// The game's response header array and text buffer.
struct GameResponse {
  // Registers the header, the text buffer and three length fields, whose keys are the text key
  // extended with .length, .char_length and .max_length. The poll wrapper writes the sizes through
  // the first two.
  GameResponse() {
    vexlor_jit_register_global_i32_array(header_key, 0, header.data(), static_cast<int32_t>(header.size()));
    vexlor_jit_register_global_u8_array(text_key, 0, text.data(), static_cast<int32_t>(text.size()));
    vexlor_jit_register_global_i32_ptr(key_continue(text_key, ".length"), &length);
    vexlor_jit_register_global_i32_ptr(key_continue(text_key, ".char_length"), &char_length);
    vexlor_jit_register_global_i32_ptr(key_continue(text_key, ".max_length"), &max_length);
  }
  // The default header capacity of 5 leaves header[5] holding its -1 sentinel.
  int32_t poll(int32_t header_capacity = 5, int32_t text_capacity = 32) {
    return vexlor_jit_platform_service_poll(header_key, header_capacity, text_key, text_capacity);
  }
  std::string received() const { return std::string(reinterpret_cast<const char*>(text.data()), length); }

  const int32_t header_key = key_of("test.services.header");
  const int32_t text_key = key_of("test.services.text");
  // Six slots set to -1, so any slot the poll leaves alone stays visible.
  std::array<int32_t, 6> header{-1, -1, -1, -1, -1, -1};
  std::array<uint8_t, 32> text{};
  // Starts at 9 so a poll that writes nothing can be told apart from one that writes 0.
  int32_t length = 9;
  int32_t char_length = 9;
  int32_t max_length = 32;
};

TEST_F(PlatformServices, GameSubmitSendsTheFirstBytesOfAText) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  const int32_t text = literal("score:1234");
  // The last argument is a byte count taken from the start of the literal: 5 bytes of "score:1234"
  // sends "score". The zero fill after the payload lets the record be read as a C string.
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 4, text, 5), 1);
  ASSERT_EQ(log.requests.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.requests[0].payload)), "score");

  // Refused: a count past the 10-byte literal, a count of 0, an unregistered text id, and a prefix
  // that includes the tab. The first two bytes of the tab literal are plain ASCII, so that call
  // goes through.
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 5, text, 11), -1);
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 5, text, 0), -1);
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 5, key_of("test.services.no_text"), 1), -1);
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 5, literal("ok\tno"), 5), -1);
  EXPECT_EQ(vexlor_jit_platform_service_submit(2, 3, 5, literal("ok\tno"), 2), 1);
  EXPECT_EQ(log.requests.size(), 2u);
}

TEST_F(PlatformServices, GamePollFillsTheHeaderAndTextBuffer) {
  install(VEXLOR_PLATFORM_SERVICE_HANDLER_ACCEPTED);
  GameResponse game;
  // A header capacity under 5 or a text capacity of 0 is refused before anything is written.
  EXPECT_EQ(game.poll(4, 32), -1);
  EXPECT_EQ(game.poll(5, 0), -1);
  EXPECT_EQ(game.length, 9) << "a refused poll touches nothing";

  // An empty queue still writes zero to both length fields and returns 0.
  EXPECT_EQ(game.poll(), 0);
  EXPECT_EQ(game.length, 0);
  EXPECT_EQ(game.char_length, 0);

  ASSERT_EQ(vexlor_jit_platform_service_submit(6, 7, 8, literal("load"), 4), 1);
  ASSERT_EQ(publish(log.requests.at(0).id, 2, -40, "caf\xC3\xA9"), 1);
  game.length = 3;
  // A text too large for its capacity also gives -1, but unlike the argument refusals it sets
  // length to 0. The response stays queued, as the next poll shows.
  EXPECT_EQ(game.poll(5, 4), -1) << "five bytes do not fit in four";
  EXPECT_EQ(game.length, 0);
  ASSERT_EQ(game.poll(5, 5), 1);
  // Header order is service, operation, key, status, value; the sixth slot lies past the capacity
  // of 5 and keeps its -1.
  EXPECT_EQ(game.header, (std::array<int32_t, 6>{6, 7, 8, 2, -40, -1}));
  EXPECT_EQ(game.received(), "caf\xC3\xA9");
  // char_length counts characters: "café" is five bytes but four characters.
  EXPECT_EQ(game.char_length, 4);
  EXPECT_EQ(game.poll(), 0);
}

}  // namespace
