/*
 * Tests the URL check, the one-shot gate that lets a single frame's grant open at most one link,
 * and the JIT entry that opens a link by text key through a per-thread host. The validator cases
 * pin down which schemes, hosts, ports, escapes and UTF-8 pass. The gate cases drive
 * `begin_frame`, `clear` and `request` through a counting callback, including races between
 * threads. The host cases install `record_link` per test, register link texts with `literal`, and
 * check that a code-swap hook suppresses opening only on its own thread.
 */
#include "external_links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vexlor_platform_services.h"
#include "fnv.hpp"
#include "host_entry.hpp"
#include "text.hpp"

namespace {

using vexlor::key_of;

// Wraps the C entry so cases can pass a `std::string`; the explicit size lets embedded NUL bytes
// reach the validator.
int32_t validate(const std::string& url) {
  return vexlor_external_url_validate(reinterpret_cast<const uint8_t*>(url.data()), url.size());
}

// Pads with 'a' up to `length`; a prefix longer than `length` would be cut instead, so callers
// pass lengths above the prefix size.
std::string with_length(std::string prefix, size_t length) {
  prefix.resize(length, 'a');
  return prefix;
}

// Three 63-byte labels and a last one that makes the host `length` bytes.
std::string host_of_length(size_t length) {
  // Three 63-byte labels plus their dots take 3 * 64 = 192 bytes, so 253 leaves a 61-byte last
  // label. `length` must be at least 192, or the unsigned subtraction wraps and the string size
  // becomes huge.
  const std::string label(63, 'x');
  return label + "." + label + "." + label + "." + std::string(length - 3 * 64, 'y');
}

// `name` is printed with the URL when a case fails, so one table entry can be found among many.
struct UrlCase {
  const char* name;
  std::string url;
};

TEST(ExternalUrlValidate, AcceptsWellFormedWebLinks) {
  const std::vector<UrlCase> valid = {
      {"bracketed IPv6 loopback with port and path", "https://[::1]:8080/path"},
      {"dotted host with a percent-escaped space", "https://www.example.com/a%20b"},
      {"shortest plain link", "http://a"},
      {"secure link with one-letter host", "https://a"},
      {"query right after the host", "https://example.com?q=1"},
      {"fragment right after the host", "https://example.com#top"},
      {"port 1", "http://example.com:1/"},
      {"port 65535", "http://example.com:65535"},
      {"all eight IPv6 groups", "https://[2001:db8:0:0:0:ff00:42:8329]/"},
      {"IPv6 compressed at the end", "https://[fe80::]"},
      {"IPv6 of only the compression", "https://[::]:443"},
      {"IPv6 with seven groups and a compression", "https://[1:2:3:4:5:6::7]"},
      {"dotted IPv4 address", "http://192.168.0.255:80/x"},
      {"IPv4 with single zeros", "http://0.0.0.0"},
      {"label with inner hyphens and digits", "https://my-host-2.example/"},
      {"a digit label among names is no address", "https://1.2.3.example"},
      {"five digit labels are not all numeric with a name", "https://999.foo"},
      {"63-byte label", "https://" + std::string(63, 'x') + ".com"},
      {"253-byte host", "https://" + host_of_length(253) + "/"},
      {"UTF-8 in the path", "https://example.com/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x90\x81"},
      {"highest code point", "https://example.com/\xF4\x8F\xBF\xBF"},
      {"first character after the C1 controls", "https://example.com/\xC2\xA0"},
      {"2048 bytes", with_length("https://example.com/", 2048)},
      {"at sign and colons after the authority", "https://example.com/a@b:c"},
  };
  // Each entry is checked on its own with EXPECT, so one bad case does not hide the others.
  for (const UrlCase& c : valid) EXPECT_EQ(validate(c.url), 1) << c.name << ": " << c.url;
}

TEST(ExternalUrlValidate, RejectsEverythingElse) {
  const std::vector<UrlCase> invalid = {
      {"secure scheme prefix alone", "https://"},
      {"plain scheme prefix with too short a length", "http://"},
      {"2049 bytes", with_length("https://example.com/", 2049)},
      {"another scheme", "ftp://example.com"},
      {"upper-case scheme", "HTTPS://example.com"},
      {"no scheme separator", "https:example.com"},
      {"user part before an at sign", "https://user@example.com/"},
      {"empty authority before the path", "https:///path/x"},
      {"empty authority before the query", "http://?q=1"},
      {"label starting with a hyphen", "https://-example.com"},
      {"label ending with a hyphen", "https://example-.com"},
      {"empty label between two dots", "https://a..b.com"},
      {"host starting with a dot", "https://.example.com"},
      {"host ending with a dot", "https://example.com./"},
      {"underscore in a label", "https://my_host.com"},
      {"64-byte label", "https://" + std::string(64, 'x') + ".com"},
      {"254-byte host", "https://" + host_of_length(254) + "/"},
      {"all-digit host with a part above 255", "http://256.1.1.1"},
      {"all-digit host with three parts", "http://1.2.3"},
      {"all-digit host with five parts", "http://1.2.3.4.5"},
      {"all-digit host with a leading zero", "http://01.2.3.4"},
      {"all-digit host with a four-digit part", "http://0001.2.3.4"},
      {"single all-digit label", "http://12345678"},
      {"port 0", "http://example.com:0/"},
      {"port 65536", "http://example.com:65536/"},
      {"port of six digits", "http://example.com:000080"},
      {"empty port", "http://example.com:/"},
      {"port with a letter", "http://example.com:8o"},
      {"two colons", "http://example.com:80:80"},
      {"non-ASCII host", "https://caf\xC3\xA9.com"},
      {"brackets without content", "https://[]/"},
      {"bracket never closed", "https://[::1/"},
      {"junk after the bracket", "https://[::1]x/"},
      {"empty port after the bracket", "https://[::1]:/"},
      {"port 0 after the bracket", "https://[::1]:0"},
      {"IPv4 inside brackets", "https://[127.0.0.1]"},
      {"IPv6 with seven groups and no compression", "https://[1:2:3:4:5:6:7]"},
      {"IPv6 with nine groups", "https://[1:2:3:4:5:6:7:8:9]"},
      {"IPv6 with eight groups and a compression", "https://[1:2:3:4::5:6:7:8]"},
      {"IPv6 with two compressions", "https://[1::2::3]"},
      {"IPv6 with a five-digit group", "https://[12345::1]"},
      {"IPv6 with a triple colon", "https://[1:::2]"},
      {"IPv6 with a single leading colon", "https://[:1:2:3:4:5:6:7]"},
      {"IPv6 with a single trailing colon", "https://[1:2:3:4:5:6:7:]"},
      {"IPv6 with a non-hex digit", "https://[::g]"},
      {"space in the host", "https://exa mple.com"},
      {"space in the path", "https://example.com/a b"},
      {"space at the end", "https://example.com/ "},
      {"tab", "https://example.com/\t"},
      {"backslash", "https://example.com\\path"},
      {"DEL", "https://example.com/\x7F"},
      {"NUL in the path", std::string("https://example.com/a\0b", 23)},
      {"NUL at the end", std::string("https://example.com\0", 20)},
      {"percent with one hex digit at the end", "https://example.com/%2"},
      {"percent with non-hex digits", "https://example.com/%zz"},
      {"bare percent", "https://example.com/%"},
      {"lone continuation byte", "https://example.com/\x80"},
      {"overlong slash", "https://example.com/\xC0\xAF"},
      {"overlong three-byte form", "https://example.com/\xE0\x80\xAF"},
      {"surrogate", "https://example.com/\xED\xA0\x80"},
      {"above U+10FFFF", "https://example.com/\xF4\x90\x80\x80"},
      {"truncated sequence at the end", "https://example.com/\xE2\x82"},
      {"truncated sequence before ASCII", "https://example.com/\xE2\x82x"},
      {"invalid lead byte", "https://example.com/\xFF"},
      {"C1 control U+0085", "https://example.com/\xC2\x85"},
      {"C1 control U+009F", "https://example.com/\xC2\x9F"},
      {"C1 control U+0080", "https://example.com/\xC2\x80"},
  };
  // The validator answers 0 for every rejection; these cases do not tell one reason from another.
  for (const UrlCase& c : invalid) EXPECT_EQ(validate(c.url), 0) << c.name << ": " << c.url;
}

// A null pointer is refused even with a nonzero length.
TEST(ExternalUrlValidate, RejectsANullPointer) { EXPECT_EQ(vexlor_external_url_validate(nullptr, 20), 0); }

// The open function of the action gate: counts its calls and answers with
// `answer`.
struct Opener {
  // Returned as the opener's answer; only a positive value counts as opened.
  int32_t answer = 1;
  // Every link the gate actually handed to the opener, in call order.
  std::vector<std::string> opened;
};

// Matches the gate's callback signature; `user_data` is the `Opener` that `request` passes
// through.
int32_t open_through(const uint8_t* bytes, size_t length, void* user_data) {
  auto* opener = static_cast<Opener*>(user_data);
  opener->opened.emplace_back(reinterpret_cast<const char*>(bytes), length);
  return opener->answer;
}

// A null `opener` also passes a null callback, which the gate must handle without opening
// anything.
int32_t request(VexlorExternalUrlActionGate* gate, const std::string& url, Opener* opener) {
  return vexlor_external_url_action_request(gate, reinterpret_cast<const uint8_t*>(url.data()), url.size(),
                                            opener ? open_through : nullptr, opener);
}

const std::string link = "https://quillfen.example/maze";

TEST(ExternalUrlActionGate, OneGrantOpensOneLink) {
  // `begin_frame` with a nonzero second argument and a zero third one leaves one grant and no
  // block, whatever the fields held before.
  VexlorExternalUrlActionGate gate{7, 7};
  vexlor_external_url_action_begin_frame(&gate, 5, 0);
  EXPECT_EQ(gate.allowed, 1);
  EXPECT_EQ(gate.blocked, 0);

  Opener opener;
  EXPECT_EQ(request(&gate, link, &opener), 1);
  EXPECT_EQ(gate.allowed, 0);
  // The grant is spent by the first request, so the second opens nothing and the opener sees the
  // link only once.
  EXPECT_EQ(request(&gate, link, &opener), 0);
  EXPECT_EQ(opener.opened, std::vector<std::string>{link});
}

TEST(ExternalUrlActionGate, ReportsOpenedOnlyForAPositiveAnswer) {
  // Zero, negative and a positive value other than 1 show that the result is 1 for any positive
  // answer and 0 otherwise.
  for (int32_t answer : {0, -1, 2}) {
    VexlorExternalUrlActionGate gate{};
    vexlor_external_url_action_begin_frame(&gate, 1, 0);
    Opener opener{answer, {}};
    EXPECT_EQ(request(&gate, link, &opener), answer > 0 ? 1 : 0) << answer;
    EXPECT_EQ(gate.allowed, 0) << "the grant is used even when opening fails";
    EXPECT_EQ(opener.opened.size(), 1u);
  }
}

TEST(ExternalUrlActionGate, OpensNothingWithoutAGrant) {
  Opener opener;
  VexlorExternalUrlActionGate blocked{};
  // A nonzero third argument sets the block, but the frame still records its grant.
  vexlor_external_url_action_begin_frame(&blocked, 1, -3);
  EXPECT_EQ(blocked.blocked, 1);
  EXPECT_EQ(request(&blocked, link, &opener), 0);
  // A request on a blocked gate returns 0 without spending the grant or calling the opener.
  EXPECT_EQ(blocked.allowed, 1) << "a blocked gate keeps its grant";

  VexlorExternalUrlActionGate cleared{1, 1};
  vexlor_external_url_action_clear(&cleared);
  EXPECT_EQ(cleared.allowed, 0);
  EXPECT_EQ(cleared.blocked, 0);
  EXPECT_EQ(request(&cleared, link, &opener), 0);

  // Every gate entry accepts a null gate: `request` returns 0 and the other two do nothing.
  EXPECT_EQ(request(nullptr, link, &opener), 0);
  vexlor_external_url_action_begin_frame(nullptr, 1, 0);
  vexlor_external_url_action_clear(nullptr);
  EXPECT_TRUE(opener.opened.empty());

  VexlorExternalUrlActionGate no_opener{};
  vexlor_external_url_action_begin_frame(&no_opener, 1, 0);
  // With no callback the request fails, yet the grant is still consumed.
  EXPECT_EQ(request(&no_opener, link, nullptr), 0);
  EXPECT_EQ(no_opener.allowed, 0);
}

TEST(ExternalUrlActionGate, OneGrantOpensOneLinkAcrossThreads) {
  // Repeated rounds give the four threads many interleavings; ASSERT stops at the first round
  // where more than one of them opened.
  for (int round = 0; round < 200; ++round) {
    VexlorExternalUrlActionGate gate{};
    vexlor_external_url_action_begin_frame(&gate, 1, 0);
    std::atomic<int32_t> opened{0};
    // A captureless lambda converted with unary `+` to a plain function pointer, counting opens in
    // the atomic passed as `user_data`.
    const auto count_open = +[](const uint8_t*, size_t, void* user_data) -> int32_t {
      static_cast<std::atomic<int32_t>*>(user_data)->fetch_add(1);
      return 1;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        vexlor_external_url_action_request(&gate, reinterpret_cast<const uint8_t*>(link.data()), link.size(),
                                           count_open, &opened);
      });
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(opened.load(), 1) << "round " << round;
  }
}

// Frames re-arm and clear the gate while another thread keeps asking it for
// links. The suite's ThreadSanitizer pass reports any plain access to the
// gate here; whatever the interleaving, a grant opens at most one link.
TEST(ExternalUrlActionGate, ReArmingWhileAnotherThreadRequests) {
  VexlorExternalUrlActionGate gate{};
  std::atomic<bool> done{false};
  std::atomic<int32_t> opened{0};
  const auto count_open = +[](const uint8_t*, size_t, void* user_data) -> int32_t {
    static_cast<std::atomic<int32_t>*>(user_data)->fetch_add(1);
    return 1;
  };
  const auto ask = [&] {
    return vexlor_external_url_action_request(&gate, reinterpret_cast<const uint8_t*>(link.data()), link.size(),
                                              count_open, &opened);
  };
  std::thread requester([&] {
    while (!done.load()) ask();
  });
  int32_t grants = 0;
  for (int frame = 0; frame < 20000; ++frame) {
    // Every third frame is blocked and every seventh is cleared right after it begins, so grants
    // appear and vanish while the requester runs.
    const bool blocked = frame % 3 == 0;
    vexlor_external_url_action_begin_frame(&gate, 1, blocked ? 1 : 0);
    // Blocked and cleared frames are counted too, so `grants` is an upper bound on opens and not
    // the exact number.
    ++grants;
    if (frame % 7 == 0) vexlor_external_url_action_clear(&gate);
  }
  done = true;
  requester.join();
  EXPECT_LE(opened.load(), grants);

  // Once the requester has stopped, a fresh unblocked frame must give exactly one open, showing
  // that the gate still works after the churn.
  const int32_t before = opened.load();
  vexlor_external_url_action_begin_frame(&gate, 1, 0);
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(opened.load(), before + 1);
}

TEST(ExternalUrlActionGate, InvalidUrlIsRefusedWithoutUsingTheGrant) {
  VexlorExternalUrlActionGate gate{};
  vexlor_external_url_action_begin_frame(&gate, 1, 0);
  Opener opener;
  // An invalid URL gives -1, which differs from the 0 of a missing grant.
  EXPECT_EQ(request(&gate, "https://bad host/", &opener), -1);
  // URL validation comes before any gate check, so even a null gate yields -1 for a bad URL.
  EXPECT_EQ(request(nullptr, "ftp://x.example", &opener), -1);
  EXPECT_EQ(gate.allowed, 1);
  EXPECT_TRUE(opener.opened.empty());
}

// The calling thread's link host: records what it is asked to open.
thread_local std::vector<std::string> hosted_links;

int32_t record_link(const uint8_t* bytes, size_t length) {
  hosted_links.emplace_back(reinterpret_cast<const char*>(bytes), length);
  // The answer 9 lets tests tell a host-handled open apart from the 0 of no host and the -1 of a
  // refused text.
  return 9;
}

int32_t literal(const std::string& text) {
  // The text's key serves as its id; the text is registered under it so the JIT entry can find it
  // by that key.
  const int32_t id = key_of(text);
  vexlor::upsert_jit_string_literal(id, text);
  return id;
}

class OpenExternalUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared per test because the vector outlives each test on the main thread.
    hosted_links.clear();
    vexlor::set_external_url_host(record_link);
  }
  // Uninstalled so later tests on this thread start with no host.
  void TearDown() override { vexlor::set_external_url_host(nullptr); }
};

TEST_F(OpenExternalUrl, HandsAValidLinkToTheThreadsHost) {
  EXPECT_EQ(vexlor::external_url_host(), record_link);
  EXPECT_EQ(vexlor_jit_open_external_url(literal(link)), 9);
  EXPECT_EQ(hosted_links, std::vector<std::string>{link});
}

TEST_F(OpenExternalUrl, RefusesMissingOversizedAndInvalidTexts) {
  // A key that was never registered is refused like an invalid link.
  EXPECT_EQ(vexlor_jit_open_external_url(key_of("test.links.no_such_text")), -1);
  EXPECT_EQ(vexlor_jit_open_external_url(literal(with_length("https://example.com/", 2049))), -1);
  EXPECT_EQ(vexlor_jit_open_external_url(literal("https://exa mple.com")), -1);
  EXPECT_TRUE(hosted_links.empty());
  // 2048 bytes is the longest accepted link, so this one reaches the host, which answers 9.
  EXPECT_EQ(vexlor_jit_open_external_url(literal(with_length("https://example.com/", 2048))), 9);
}

TEST_F(OpenExternalUrl, HostBelongsToTheThreadThatInstalledIt) {
  int32_t elsewhere = -2;
  std::thread other([&] {
    EXPECT_EQ(vexlor::external_url_host(), nullptr);
    // No host here and no graphics runtime loaded in this test: nothing opens.
    elsewhere = vexlor_jit_open_external_url(literal(link));
  });
  other.join();
  // 0, not -1: the link is valid and only the host is missing.
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(hosted_links.empty());

  vexlor::set_external_url_host(nullptr);
  EXPECT_EQ(vexlor::external_url_host(), nullptr);
  // After uninstalling on the main thread, opening here also returns 0, and the recorded list
  // stays empty.
  EXPECT_EQ(vexlor_jit_open_external_url(literal(link)), 0);
  EXPECT_TRUE(hosted_links.empty());
}

// Start at -2, a value none of the entries returns, so a hook that never ran is noticed.
int32_t opened_during_hook = -2;
int32_t opened_on_other_thread_during_hook = -2;
bool suppressed_on_other_thread = true;

void hook_that_opens_a_link() {
  // Runs inside the code-swap hook, where the link is valid but opening is suppressed.
  opened_during_hook = vexlor_jit_open_external_url(literal(link));
  std::thread other([] {
    suppressed_on_other_thread = vexlor::jit_external_link_suppressed();
    // The new thread installs its own host, since hosts belong to the thread that set them.
    vexlor::set_external_url_host(record_link);
    opened_on_other_thread_during_hook = vexlor_jit_open_external_url(literal(link));
    vexlor::set_external_url_host(nullptr);
  });
  other.join();
}

TEST_F(OpenExternalUrl, CodeSwapHookOpensNothing) {
  // The hook is passed as an integer address.
  const auto hook = reinterpret_cast<uint64_t>(&hook_that_opens_a_link);
  ASSERT_TRUE(vexlor::invoke_code_swap_hook(hook).ok());
  EXPECT_EQ(opened_during_hook, 0);
  // gtest evaluates the streamed message only when the check fails, so `front()` runs only on a
  // non-empty list.
  EXPECT_TRUE(hosted_links.empty()) << "the host was asked to open " << hosted_links.front();

  EXPECT_FALSE(suppressed_on_other_thread);
  EXPECT_EQ(opened_on_other_thread_during_hook, 9) << "suppression holds only on the hook's thread";

  // Suppression ends when the hook returns, and the next open on this thread reaches the host
  // again.
  EXPECT_FALSE(vexlor::jit_external_link_suppressed());
  EXPECT_EQ(vexlor_jit_open_external_url(literal(link)), 9);
  EXPECT_EQ(hosted_links.size(), 1u);
}

TEST_F(OpenExternalUrl, InvalidLinkInTheHookIsStillRefused) {
  // `static`, so the captureless lambda can write it and still convert to a function pointer.
  static int32_t result = -2;
  const auto hook =
      reinterpret_cast<uint64_t>(+[] { result = vexlor_jit_open_external_url(literal("ftp://x.example")); });
  ASSERT_TRUE(vexlor::invoke_code_swap_hook(hook).ok());
  // -1 shows that validation still rejects the link inside the hook, before suppression can turn
  // the result into 0.
  EXPECT_EQ(result, -1);
}

}  // namespace
