// The native operations a development host reaches through the host table of
// the loaded module, beyond the frame loop: each used as a host uses it, with
// the game's side reached through the module's exported functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fnv.hpp"
#include "module_loader.hpp"

namespace {

using vexlor::key_of;

// A length of 0 gives an empty string without reading data, which may be null.
std::string text_of(VexlorText text) { return text.len == 0 ? std::string() : std::string(text.data, text.len); }

// A literal of the module instance, usable as a text handle.
int32_t module_literal(const LoadedModule& module, const std::string& text) {
  // Registers the literal under the hash of its text, so the returned key doubles as the text's
  // handle.
  module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal")(key_of(text), text.c_str());
  return key_of(text);
}

// A text buffer of the game kept in the registry's fallback tables: its bytes
// at (handle, 0) and its ".length" scalar.
void store_text_buffer(const LoadedModule& module, int32_t handle, const std::vector<int32_t>& bytes) {
  // One byte per i32 element in row 0, with the count stored under the handle's ".length" key. An
  // empty vector stores only a length of 0.
  for (size_t i = 0; i < bytes.size(); ++i) module.i32_array_store(handle, 0, static_cast<int32_t>(i), bytes[i]);
  module.i32_store(vexlor::key_continue(handle, ".length"), static_cast<int32_t>(bytes.size()));
}

TEST(ModuleLiveSnapshot, TheUnboundedSnapshotTakesWhatALimitRefuses) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const int32_t owned = key_of("host.swap.owned"), fallback = key_of("host.swap.fallback");
  // Kind 0 gives owned storage to the "owned" key only; "fallback" is never provisioned, so it
  // lives in the fallback table. The snapshot must cover both.
  ASSERT_EQ(api.provision_scalar_storage(0, owned), nullptr);
  module.i32_store(owned, 41);
  module.i32_store(fallback, 7);
  VexlorLiveSnapshot* bounded = nullptr;
  // Taking a snapshot with a limit refuses when the state needs more bytes than allowed, 12 here,
  // and the message names both numbers.
  EXPECT_STREQ(api.take_live_snapshot(11, &bounded), "live runtime snapshot requires 12 bytes; limit is 11 bytes");

  // The unbounded call takes the same 12-byte state that the limit refused.
  VexlorLiveSnapshot* snapshot = api.take_unbounded_live_snapshot();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(api.live_snapshot_bytes(snapshot), 12u);
  module.i32_store(owned, 5);
  module.i32_store(fallback, 100);
  // A key created after the snapshot must not survive the restore.
  module.i32_store(key_of("host.swap.later"), 3);
  api.restore_live_snapshot(snapshot);
  // The restore brings back both the owned value and the fallback value, and drops the later key,
  // which reads 0.
  EXPECT_EQ(module.i32_load(owned), 41);
  EXPECT_EQ(module.i32_load(fallback), 7);
  EXPECT_EQ(module.i32_load(key_of("host.swap.later")), 0);
  // Restoring does not consume the snapshot; it is released separately.
  api.release_live_snapshot(snapshot);
}

TEST(ModuleOutput, CaptureCollectsWhatTheGamePrintsUntilDrained) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const auto print_i32 = module.function<void(int32_t)>("vexlor_jit_print_i32");
  const auto print_string = module.function<void(int32_t)>("vexlor_jit_print_string");
  const int32_t hello = module_literal(module, "hello ");

  api.set_output_capture(1);
  print_string(hello);
  print_i32(-7);
  // Printed pieces are joined with no separator or newline.
  EXPECT_EQ(text_of(api.drain_output()), "hello -7");
  EXPECT_EQ(text_of(api.drain_output()), "") << "draining leaves nothing collected";
  print_i32(3);
  // Calling set_output_capture(1) while capture is already on still discards what was collected.
  api.set_output_capture(1);
  EXPECT_EQ(text_of(api.drain_output()), "") << "switching capture discards what was collected";

  const int32_t with_nul = key_of("host.output.with_nul");
  store_text_buffer(module, with_nul, {'a', 0, 'b'});
  // The buffer is printed by its stored length, so the interior NUL and the byte after it are
  // kept.
  print_string(with_nul);
  EXPECT_EQ(text_of(api.drain_output()), std::string("a\0b", 3));

  // With capture off, the game's output goes to stdout and nothing is collected.
  api.set_output_capture(0);
  testing::internal::CaptureStdout();
  print_i32(42);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "42");
  EXPECT_EQ(text_of(api.drain_output()), "") << "nothing is collected with capture off";
}

TEST(ModuleText, LiteralsAndHandlesReadAsTexts) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  VexlorText text{};
  // This id is a literal the bound game already holds. A found literal returns 1 and fills text;
  // an unknown id returns 0.
  ASSERT_EQ(api.string_literal_value(0x71395504, &text), 1);
  EXPECT_EQ(text_of(text), "CONTINUE");
  EXPECT_EQ(api.string_literal_value(key_of("no such literal"), &text), 0);

  const int32_t buffer = key_of("host.text.buffer");
  store_text_buffer(module, buffer, {72, 105, 33});
  // string_value reads both text buffers (bytes plus ".length") and literal ids. It returns null
  // on success.
  ASSERT_EQ(api.string_value(buffer, &text), nullptr);
  EXPECT_EQ(text_of(text), "Hi!");
  ASSERT_EQ(api.string_value(0x71395504, &text), nullptr);
  EXPECT_EQ(text_of(text), "CONTINUE");

  const int32_t unknown = key_of("host.text.unknown");
  // A handle that is neither a buffer nor a literal is refused, with the handle printed in
  // decimal.
  EXPECT_STREQ(api.string_value(unknown, &text),
               ("invalid or oversized JIT string handle " + std::to_string(unknown)).c_str());
  const int32_t not_utf8 = key_of("host.text.not_utf8");
  // A buffer that is not valid UTF-8 is refused rather than replaced.
  store_text_buffer(module, not_utf8, {0xFF});
  EXPECT_STREQ(api.string_value(not_utf8, &text),
               ("JIT string handle " + std::to_string(not_utf8) + " contains invalid UTF-8").c_str());
}

using Literals = std::vector<std::pair<int32_t, std::string>>;

// The visitor gets an array and a count; it copies each literal into the vector passed as the
// context.
void collect_literals(const VexlorLiteral* literals, size_t count, void* context) {
  auto& collected = *static_cast<Literals*>(context);
  for (size_t i = 0; i < count; ++i) collected.emplace_back(literals[i].id, text_of(literals[i].text));
}

TEST(ModuleText, StagedLiteralsAreFinishedThenInstalledAsTheWholeTable) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const auto upsert = module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal");
  VexlorText text{};

  // While staging is active, upserts are collected for the host instead of being added to the
  // literal table.
  ASSERT_EQ(api.begin_literal_staging(), nullptr);
  upsert(key_of("NEW"), "NEW");
  upsert(0x71395504, "CONTINUE");
  Literals staged;
  // Finishing hands the staged literals to the visitor in upsert order and ends staging. Nothing
  // is installed, and a second finish fails.
  ASSERT_EQ(api.finish_literal_staging(collect_literals, &staged), nullptr);
  EXPECT_EQ(staged, (Literals{{key_of("NEW"), "NEW"}, {0x71395504, "CONTINUE"}}));
  EXPECT_EQ(api.string_literal_value(key_of("NEW"), &text), 0) << "finishing installs nothing";
  EXPECT_STREQ(api.finish_literal_staging(collect_literals, &staged), "JIT string literal staging is not active");

  std::vector<VexlorLiteral> table;
  for (const auto& [id, literal] : staged) table.push_back({id, {literal.data(), literal.size()}});
  // Replacing installs exactly the given table, so literals the game held before and left out are
  // gone.
  ASSERT_EQ(api.replace_literal_table(table.data(), table.size()), nullptr);
  EXPECT_EQ(api.string_literal_value(key_of("NEW"), &text), 1);
  EXPECT_EQ(api.string_literal_value(key_of("EASY"), &text), 0) << "the game's other literals are gone";

  ASSERT_EQ(api.begin_literal_staging(), nullptr);
  upsert(0x71395504, "CONTINUE");
  // Two different texts for one id inside staging are a collision. Finishing reports the id and
  // both texts, and the visitor is never called.
  upsert(0x71395504, "BACK");
  staged.clear();
  EXPECT_STREQ(api.finish_literal_staging(collect_literals, &staged),
               "JIT string literal hash collision for id 1899582724: 'CONTINUE' vs 'BACK'");
  EXPECT_TRUE(staged.empty());
}

TEST(ModuleText, AReplacementWithABadLiteralLeavesTheTable) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const std::string not_utf8 = "\xFF";
  const struct {
    std::vector<VexlorLiteral> literals;
    std::string message;
  } cases[] = {
      {{{1, {"a", 1}}, {1, {"b", 1}}}, "literal table: id 1 is given twice"},
      {{{-5, {nullptr, 2}}}, "literal table: the text of id -5 is null with a non-zero length"},
      {{{7, {not_utf8.data(), not_utf8.size()}}}, "literal table: the text of id 7 is not UTF-8"},
  };
  // Each bad table (duplicate id, null text with a length, non-UTF-8 text, null array with a
  // count) is refused whole, leaving the existing table as it was.
  for (const auto& c : cases) EXPECT_EQ(api.replace_literal_table(c.literals.data(), c.literals.size()), c.message);
  EXPECT_STREQ(api.replace_literal_table(nullptr, 1), "literal table: the literals are null with a non-zero count");
  VexlorText text{};
  EXPECT_EQ(api.string_literal_value(0x71395504, &text), 1) << "the game's literals stay";
  // A null array with a count of 0 is valid and empties the table.
  ASSERT_EQ(api.replace_literal_table(nullptr, 0), nullptr);
  EXPECT_EQ(api.string_literal_value(0x71395504, &text), 0) << "an empty replacement empties the table";
}

// A direct storage slot as the registry lays it out.
struct Slot {
  // The test casts the registry's slot pointer to this struct, so its field order and types must
  // match the registry's layout.
  const void* ptr;
  size_t len;
};

// Each clear empties one fallback table and zeroes the owned storage of the
// same type and shape, which stays registered; the other tables keep theirs.
TEST(ModuleRegistry, EachClearEmptiesItsOwnFallbackTable) {
  // For each element type: the kind code passed to provisioning, store and load helpers for
  // scalars and for element 2 of row 0, and the host table's two clear entries.
  struct Kind {
    const char* name;
    uint8_t kind;
    std::function<void(const LoadedModule&, int32_t, double)> store;
    std::function<double(const LoadedModule&, int32_t)> load;
    std::function<void(const LoadedModule&, int32_t, double)> store_element;
    std::function<double(const LoadedModule&, int32_t)> load_element;
    // Pointers to the table's function-pointer members, so one loop can call whichever clear entry
    // is under test through api.*.
    void (*VexlorHostApi::*clear_scalars)();
    void (*VexlorHostApi::*clear_arrays)();
  };
  const Kind kinds[] = {
      {"i32", 0, [](const LoadedModule& m, int32_t k, double v) { m.i32_store(k, static_cast<int32_t>(v)); },
       [](const LoadedModule& m, int32_t k) { return double(m.i32_load(k)); },
       [](const LoadedModule& m, int32_t k, double v) { m.i32_array_store(k, 0, 2, static_cast<int32_t>(v)); },
       [](const LoadedModule& m, int32_t k) { return double(m.i32_array_load(k, 0, 2)); },
       &VexlorHostApi::clear_i32_global_table, &VexlorHostApi::clear_i32_array_global_table},
      {"f32", 1, [](const LoadedModule& m, int32_t k, double v) { m.f32_store(k, static_cast<float>(v)); },
       [](const LoadedModule& m, int32_t k) { return double(m.f32_load(k)); },
       [](const LoadedModule& m, int32_t k, double v) { m.f32_array_store(k, 0, 2, static_cast<float>(v)); },
       [](const LoadedModule& m, int32_t k) { return double(m.f32_array_load(k, 0, 2)); },
       &VexlorHostApi::clear_f32_global_table, &VexlorHostApi::clear_f32_array_global_table},
      {"f64", 2,
       [](const LoadedModule& m, int32_t k, double v) {
         // f64 values go through the module's exported functions, like the other types' helpers
         // but called by name.
         m.function<void(int32_t, double)>("vexlor_jit_global_f64_store")(k, v);
       },
       [](const LoadedModule& m, int32_t k) { return m.function<double(int32_t)>("vexlor_jit_global_f64_load")(k); },
       [](const LoadedModule& m, int32_t k, double v) {
         m.function<void(int32_t, int32_t, int32_t, double)>("vexlor_jit_global_f64_array_store")(k, 0, 2, v);
       },
       [](const LoadedModule& m, int32_t k) {
         return m.function<double(int32_t, int32_t, int32_t)>("vexlor_jit_global_f64_array_load")(k, 0, 2);
       },
       &VexlorHostApi::clear_f64_global_table, &VexlorHostApi::clear_f64_array_global_table},
  };
  // "scalar" and "array" are never provisioned and live in the fallback tables. The "owned" keys
  // get provisioned storage of every kind.
  const int32_t scalar = key_of("host.clear.scalar"), owned = key_of("host.clear.owned");
  const int32_t array = key_of("host.clear.array"), owned_array = key_of("host.clear.owned_array");
  // Six runs, one per clear entry, each on a fresh module so earlier clears cannot leak in.
  for (bool arrays : {false, true}) {
    for (const Kind& cleared : kinds) {
      SCOPED_TRACE(std::string(cleared.name) + (arrays ? " arrays" : " scalars"));
      LoadedModule module;
      const VexlorHostApi& api = module.host_api();
      for (const Kind& k : kinds) {
        ASSERT_EQ(api.provision_scalar_storage(k.kind, owned), nullptr);
        // Row 0 is provisioned with 4 elements, which covers the element index 2 used by the
        // helpers.
        ASSERT_EQ(api.provision_array_storage(k.kind, owned_array, 0, 4), nullptr);
        k.store(module, scalar, 5);
        k.store(module, owned, 6);
        k.store_element(module, array, 7);
        k.store_element(module, owned_array, 8);
      }
      (api.*(arrays ? cleared.clear_arrays : cleared.clear_scalars))();
      for (const Kind& k : kinds) {
        // Kinds are compared by address, since each Kind is an element of the same array.
        const bool hit = &k == &cleared;
        // Clearing f32 scalars, for example, makes only the f32 scalar and owned values read 0.
        // The f32 arrays and every i32 and f64 value keep 5, 6, 7 and 8.
        EXPECT_EQ(k.load(module, scalar), hit && !arrays ? 0 : 5) << k.name;
        EXPECT_EQ(k.load(module, owned), hit && !arrays ? 0 : 6) << k.name;
        EXPECT_EQ(k.load_element(module, array), hit && arrays ? 0 : 7) << k.name;
        EXPECT_EQ(k.load_element(module, owned_array), hit && arrays ? 0 : 8) << k.name;
      }
      // The owned storage stays the keys' backing, as their slots show.
      const auto* scalar_slot = static_cast<const Slot*>(api.scalar_storage_slot(cleared.kind, owned));
      const auto* array_slot = static_cast<const Slot*>(api.array_storage_slot(cleared.kind, owned_array, 0));
      // After the clear, the owned slots still point at storage of length 1 and 4. The clear
      // zeroed them but did not unregister them.
      EXPECT_NE(scalar_slot->ptr, nullptr);
      EXPECT_EQ(scalar_slot->len, 1u);
      EXPECT_NE(array_slot->ptr, nullptr);
      EXPECT_EQ(array_slot->len, 4u);
    }
  }
}

// The link host of a test thread: records what it was asked to open.
thread_local std::vector<std::string> links_opened;

int32_t open_link(const uint8_t* bytes, size_t length) {
  // A thread_local record, so links opened on another thread are not mixed into this thread's
  // list.
  links_opened.emplace_back(reinterpret_cast<const char*>(bytes), length);
  return 5;
}

// A second host returning 6, to show which thread's host answered.
int32_t open_link_elsewhere(const uint8_t*, size_t) { return 6; }

// What a code-swap hook of the test sees when it opens the link.
int32_t (*open_from_hook)(int32_t) = nullptr;
int32_t hook_link = 0;
int32_t opened_in_hook = -1;

// Opens the link from inside a code-swap hook and records the result for the test to check.
void hook_opening_a_link() { opened_in_hook = open_from_hook(hook_link); }

TEST(ModuleExternalLinks, TheThreadsLinkHostOpensLinksUnlessSuppressed) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const auto open = module.function<int32_t(int32_t)>("vexlor_jit_open_external_url");
  const int32_t link = module_literal(module, "https://quillfen.example/maze");
  links_opened.clear();
  // Sets the link host for the calling thread only.
  api.set_external_url_host(open_link);
  EXPECT_EQ(open(link), 5);
  // A link with a space in its host is refused with -1 and never reaches the host, as the single
  // recorded link shows.
  EXPECT_EQ(open(module_literal(module, "https://bad host/")), -1);
  EXPECT_EQ(links_opened, std::vector<std::string>{"https://quillfen.example/maze"});

  // set_external_links_suppressed returns the previous setting. Turning it on from off returns 0,
  // and the calls at 835 and 836 each return 1.
  EXPECT_EQ(api.set_external_links_suppressed(1), 0);
  // While suppressed, a valid link returns 0 without calling the host. An invalid one still
  // returns -1.
  EXPECT_EQ(open(link), 0);
  EXPECT_EQ(open(module_literal(module, "ftp://x.example")), -1) << "an invalid link is refused all the same";
  EXPECT_EQ(api.set_external_links_suppressed(1), 1);
  EXPECT_EQ(api.set_external_links_suppressed(0), 1);
  EXPECT_EQ(links_opened.size(), 1u) << "nothing opened while suppressed";

  // A code-swap hook runs suppressed; the setting is restored after it.
  open_from_hook = open;
  hook_link = link;
  // The hook is passed as its function address. Inside it, opening returns 0 even though
  // suppression was off, and the 0 returned at 844 shows it is off again afterwards.
  EXPECT_EQ(api.invoke_code_swap_hook(reinterpret_cast<uint64_t>(&hook_opening_a_link)), nullptr);
  EXPECT_EQ(opened_in_hook, 0);
  EXPECT_EQ(api.set_external_links_suppressed(0), 0);

  // Host and suppression belong to the thread that set them.
  api.set_external_links_suppressed(1);
  int32_t elsewhere = -1;
  // The other thread sees neither this thread's suppression nor its host. It installs its own
  // host, which answers 6.
  std::thread other([&] {
    api.set_external_url_host(open_link_elsewhere);
    elsewhere = open(link);
  });
  other.join();
  EXPECT_EQ(elsewhere, 6);
  api.set_external_links_suppressed(0);
  // This thread's host was untouched by the other thread's install.
  EXPECT_EQ(open(link), 5);
  api.set_external_url_host(nullptr);
}

// What the planner's visitor received.
struct SeenReport {
  int32_t visits = 0;
  VexlorAtlasPlanReport report{};
  std::vector<VexlorAtlasPlacement> placements;
  std::vector<VexlorAtlasPlannedPage> pages;
};

void collect_report(const VexlorAtlasPlanReport* report, void* context) {
  auto& seen = *static_cast<SeenReport*>(context);
  ++seen.visits;
  seen.report = *report;
  // Copies the report's arrays into vectors so the test can check them after planning returns.
  seen.placements.assign(report->placements, report->placements + report->placement_count);
  seen.pages.assign(report->pages, report->pages + report->page_count);
}

// Two 64 x 64 pages of one key, each holding one of two paired sprites.
struct TwoPages {
  // A key mask with every field present, so both pages and both sprites carry the same full key.
  static constexpr uint32_t all_fields = VEXLOR_ATLAS_KEY_GROUP_ID | VEXLOR_ATLAS_KEY_ATTRIBUTE_A |
                                         VEXLOR_ATLAS_KEY_ATTRIBUTE_B | VEXLOR_ATLAS_KEY_ATTRIBUTE_C |
                                         VEXLOR_ATLAS_KEY_ATTRIBUTE_D;
  static constexpr VexlorAtlasKey key{all_fields, 7, 1, 1, 1, 1};
  // One 64 × 64 page at 4 bytes per pixel: 16384 bytes.
  static constexpr uint64_t page_bytes = 64 * 64 * 4;
  VexlorAtlasSprite sprites[2] = {{key, 1, 16, 16, 0}, {key, 2, 16, 16, 0}};
  VexlorAtlasPage pages[2] = {{key, page_bytes, 0, 64, 64, 0, 0}, {key, page_bytes, 1, 64, 64, 0, 0}};
  // A baseline with the two sprites on different pages, 0 and 1, which gives pages_before = 2.
  VexlorAtlasBaseline baseline[2] = {{1, 0, 0, 0, 16, 16, 0}, {2, 1, 0, 0, 16, 16, 0}};
  // One pair joining sprites 1 and 2 with weight 10, which is the split weight while they sit on
  // separate pages.
  VexlorAtlasPair pairs[1] = {{1, 2, 10}};
  // The two 9s are tokens that must match, as the "tokens differ" case shows. The accepted plan's
  // peak stage is three pages, 3 × 16384 = 49152 bytes, so a two-page cap rejects it.
  VexlorAtlasPlanInput input{sprites, 2, pages, 2, baseline, 2, pairs, 1, 9, 9, 2 * page_bytes, 2 * page_bytes,
                             3 * page_bytes};
};

TEST(ModuleAtlasPlanner, AnAcceptedPlanPutsThePairOnOnePage) {
  LoadedModule module;
  TwoPages two;
  SeenReport seen;
  ASSERT_EQ(module.host_api().plan_atlas_affinity(&two.input, collect_report, &seen), nullptr);
  ASSERT_EQ(seen.visits, 1);
  // A rejection of -1 marks an accepted plan.
  EXPECT_EQ(seen.report.rejection, -1);
  ASSERT_EQ(seen.report.has_baseline, 1);
  EXPECT_EQ(seen.report.baseline.pages_before, 2u);
  EXPECT_EQ(seen.report.baseline.split_weight_before, 10u);
  const VexlorAtlasPlanMetrics& plan = seen.report.plan_metrics;
  // Moving sprite 2 onto page 0 leaves one page and removes the whole split weight of 10.
  EXPECT_EQ(plan.pages_after, 1u);
  EXPECT_EQ(plan.moved_sprites, 1u);
  EXPECT_EQ(plan.split_weight_after, 0u);
  EXPECT_EQ(plan.split_weight_reduction, 10u);
  EXPECT_EQ(plan.page_bytes, TwoPages::page_bytes);
  EXPECT_EQ(plan.peak_stage_bytes, 3 * TwoPages::page_bytes);
  ASSERT_EQ(seen.placements.size(), 2u);
  const VexlorAtlasPlacement& second = seen.placements[1];
  EXPECT_EQ(second.handle, 2u);
  EXPECT_EQ(second.page_index, 0u);
  // Sprite 2 lands at x 16, right after sprite 1's 16-pixel slot on page 0.
  EXPECT_EQ(std::vector<uint32_t>({second.x, second.y, second.slot_x, second.slot_width}),
            (std::vector<uint32_t>{16, 0, 16, 16}));
  ASSERT_EQ(seen.pages.size(), 1u);
  EXPECT_EQ(seen.pages[0].page_index, 0u);
  EXPECT_EQ(seen.pages[0].sprite_count, 2u);
  EXPECT_EQ(seen.pages[0].key.present, TwoPages::all_fields);
  EXPECT_EQ(seen.pages[0].key.group_id, 7u);
  EXPECT_GT(seen.report.attempts, 0u);
}

TEST(ModuleAtlasPlanner, RejectionsCarryTheirCodeAndMetrics) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  struct Case {
    const char* name;
    void (*change)(TwoPages&);
    int32_t rejection;
    int32_t has_baseline, has_candidate;
  };
  // The rejection codes 0, 10, 24 and 23, with the baseline and candidate flags showing how far
  // planning got before it stopped.
  const Case cases[] = {
      {"tokens differ", [](TwoPages& t) { t.input.expected_token = 8; }, 0, 0, 0},
      {"a sprite without a group", [](TwoPages& t) { t.sprites[1].key.present &= ~VEXLOR_ATLAS_KEY_GROUP_ID; }, 10,
       0, 0},
      {"no pairs to join",
       [](TwoPages& t) {
         t.input.pair_count = 0;
         // With no pairs, the cap is raised to four pages, so the rejection comes from the missing
         // pairs rather than the stage cap.
         t.input.stage_peak_cap_bytes = 4 * TwoPages::page_bytes;
       },
       24, 1, 1},
      {"the stage cap", [](TwoPages& t) { t.input.stage_peak_cap_bytes = 2 * TwoPages::page_bytes; }, 23, 1, 1},
  };
  for (const Case& c : cases) {
    TwoPages two;
    c.change(two);
    SeenReport seen;
    // A rejected plan still returns null and visits the report, but with no placements.
    ASSERT_EQ(api.plan_atlas_affinity(&two.input, collect_report, &seen), nullptr) << c.name;
    EXPECT_EQ(seen.report.rejection, c.rejection) << c.name;
    EXPECT_EQ(seen.report.has_baseline, c.has_baseline) << c.name;
    EXPECT_EQ(seen.report.has_candidate, c.has_candidate) << c.name;
    EXPECT_EQ(seen.placements.size(), 0u) << c.name;
  }

  TwoPages malformed;
  malformed.input.pages = nullptr;
  SeenReport seen;
  // A malformed input returns an error text and never calls the visitor, so visits stays 0.
  EXPECT_STREQ(api.plan_atlas_affinity(&malformed.input, collect_report, &seen),
               "atlas plan: the pages are null with a non-zero count");
  EXPECT_STREQ(api.plan_atlas_affinity(nullptr, collect_report, &seen), "atlas plan: the input is null");
  EXPECT_EQ(seen.visits, 0);
}

}  // namespace
