/*
 * Tests the native atlas bridge by handing it fake query, stage and commit entries whose behaviour
 * each test sets up and then inspects. Each fake entry is a template instance that forwards to a
 * per-Id static FakeAtlasRuntime, which returns configured result codes and snapshots and records
 * the call counts, capacities and staged arrays. The tests run optimize_native_atlas_v1,
 * query_native_atlas_v1, native_atlas_query_due, native_atlas_snapshot_json and
 * vexlor_atlas_optimize_v1 against these entries. Distinct Ids give distinct entry pointers, so
 * the bridge's per-entry cadence and tried-token records never carry over between tests. step_now
 * makes any step due, and builders produce snapshots with known page and slot geometry.
 */
#include "atlas_native_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vexlor;

namespace {

// A graphics runtime's atlas as plain functions: it reports `snapshot`
// (or `fill_snapshot` on the call that fills the arrays) and counts the calls.
struct FakeAtlasRuntime {
  // Reported by the counting call, and also by the filling call unless fill_snapshot is set.
  NativeAtlasSnapshotV1 snapshot;
  // When set, it replaces snapshot on the filling call only, so a test can make the two calls
  // disagree on counts, token or stage cap.
  std::optional<NativeAtlasSnapshotV1> fill_snapshot;
  // Returned by the counting call; tests set it to refused, counts-only or arbitrary codes such as
  // 3.
  int32_t counting_result = VEXLOR_ATLAS_QUERY_COMPLETE;
  // Returned by the filling call; any code other than complete makes the query yield no snapshot.
  int32_t filling_result = VEXLOR_ATLAS_QUERY_COMPLETE;
  // Returned by fake_stage; set to refused, the step must not commit.
  int32_t stage_result = VEXLOR_ATLAS_PLAN_ACCEPTED;
  int32_t commit_result = VEXLOR_ATLAS_PLAN_ACCEPTED;

  // Each query call adds one, counting and filling alike, so a full two-call query adds 2.
  int query_calls = 0;
  int stage_calls = 0;
  int commit_calls = 0;
  // Rewritten on every counting call: true only if the bridge passed null for all three arrays and
  // zero page and pair capacities.
  bool counting_call_had_no_arrays = false;
  // Capacities from the last filling call, in resident, page, pair order.
  std::vector<uint32_t> fill_capacities;
  // Checked before the fake copies records in, so it shows whether the bridge zeroed the reserved
  // bytes of every resident slot it supplied.
  bool reserved_bytes_zero_on_fill = false;
  uint64_t staged_token = 0;
  std::vector<NativeAtlasPlanPageV1> staged_pages;
  std::vector<NativeAtlasPlacementV1> staged_placements;
  uint64_t committed_token = 0;
};

// Copies at most `capacity` records, so a buffer sized from older counts gets a prefix and is
// never overrun.
template <class Record>
void copy_records(const std::vector<Record>& from, Record* to, uint32_t capacity) {
  std::copy_n(from.begin(), std::min<size_t>(capacity, from.size()), to);
}

// Serves one call of the two-call query protocol. The counts are always the full sizes of the
// reported snapshot, whatever capacities were passed.
int32_t answer_query(FakeAtlasRuntime& runtime, uint64_t* token, uint32_t* renderer_generation,
                     uint64_t* asset_generation, uint32_t* flags, uint64_t* stage_peak_cap_bytes,
                     NativeAtlasResidentV1* residents, uint32_t resident_capacity, uint32_t* resident_count,
                     NativeAtlasPageV1* pages, uint32_t page_capacity, uint32_t* page_count, NativeAtlasPairV1* pairs,
                     uint32_t pair_capacity, uint32_t* pair_count) {
  ++runtime.query_calls;
  // The call kind depends only on resident capacity; the bridge refuses a snapshot with no
  // residents after counting, so a filling call always has a nonzero one.
  const bool filling = resident_capacity != 0;
  // For example, in CountsChangeBetweenCalls the fill snapshot has one more pair, so the filling
  // call reports 2 pairs after the counting call reported 1.
  const NativeAtlasSnapshotV1& reported = filling && runtime.fill_snapshot ? *runtime.fill_snapshot : runtime.snapshot;
  *token = reported.snapshot_token;
  *renderer_generation = reported.renderer_generation;
  *asset_generation = reported.asset_generation;
  *flags = reported.flags;
  *stage_peak_cap_bytes = reported.stage_peak_cap_bytes;
  *resident_count = uint32_t(reported.residents.size());
  *page_count = uint32_t(reported.pages.size());
  *pair_count = uint32_t(reported.pairs.size());
  // A counting call writes only the scalars and counts, then records whether it was given any
  // arrays.
  if (!filling) {
    runtime.counting_call_had_no_arrays =
        residents == nullptr && pages == nullptr && pairs == nullptr && page_capacity == 0 && pair_capacity == 0;
    return runtime.counting_result;
  }
  runtime.fill_capacities = {resident_capacity, page_capacity, pair_capacity};
  // Scans all resident_capacity slots, not just the ones about to be filled.
  runtime.reserved_bytes_zero_on_fill = std::all_of(residents, residents + resident_capacity, [](const auto& r) {
    return std::all_of(std::begin(r.reserved), std::end(r.reserved), [](uint8_t byte) { return byte == 0; });
  });
  // Records are copied only after the reserved-byte check.
  copy_records(reported.residents, residents, resident_capacity);
  copy_records(reported.pages, pages, page_capacity);
  copy_records(reported.pairs, pairs, pair_capacity);
  return runtime.filling_result;
}

// Each test uses its own instantiation, so the process-wide cadence and
// last-attempt records see a query entry no other test uses.
template <int Id>
FakeAtlasRuntime& fake_runtime() {
  // One object per Id for the whole process; parameterized tests share one Id across cases, so
  // they reset it with FakeAtlasRuntime{}.
  static FakeAtlasRuntime runtime;
  return runtime;
}

template <int Id>
int32_t fake_query(uint64_t* token, uint32_t* renderer_generation, uint64_t* asset_generation, uint32_t* flags,
                   uint64_t* stage_peak_cap_bytes, NativeAtlasResidentV1* residents, uint32_t resident_capacity,
                   uint32_t* resident_count, NativeAtlasPageV1* pages, uint32_t page_capacity, uint32_t* page_count,
                   NativeAtlasPairV1* pairs, uint32_t pair_capacity, uint32_t* pair_count) {
  return answer_query(fake_runtime<Id>(), token, renderer_generation, asset_generation, flags, stage_peak_cap_bytes,
                      residents, resident_capacity, resident_count, pages, page_capacity, page_count, pairs,
                      pair_capacity, pair_count);
}

template <int Id>
int32_t fake_stage(uint64_t token, const NativeAtlasPlanPageV1* pages, uint32_t page_count,
                   const NativeAtlasPlacementV1* placements, uint32_t placement_count) {
  // Copies the staged arrays into vectors so the test can read them after the call returns.
  FakeAtlasRuntime& runtime = fake_runtime<Id>();
  ++runtime.stage_calls;
  runtime.staged_token = token;
  runtime.staged_pages.assign(pages, pages + page_count);
  runtime.staged_placements.assign(placements, placements + placement_count);
  return runtime.stage_result;
}

template <int Id>
int32_t fake_commit(uint64_t token) {
  FakeAtlasRuntime& runtime = fake_runtime<Id>();
  ++runtime.commit_calls;
  runtime.committed_token = token;
  return runtime.commit_result;
}

// Pairs the shared runtime with the exports table whose three entries are bound to the same Id.
struct FakeAtlas {
  FakeAtlasRuntime& runtime;
  NativeAtlasExportsV1 exports;
};

template <int Id>
FakeAtlas fresh_fake_atlas() {
  return FakeAtlas{fake_runtime<Id>(), NativeAtlasExportsV1{fake_query<Id>, fake_stage<Id>, fake_commit<Id>}};
}

// Passed only to native_atlas_query_due, as an entry pointer different from every fake's.
int32_t unrelated_query(uint64_t*, uint32_t*, uint64_t*, uint32_t*, uint64_t*, NativeAtlasResidentV1*, uint32_t,
                        uint32_t*, NativeAtlasPageV1*, uint32_t, uint32_t*, NativeAtlasPairV1*, uint32_t, uint32_t*) {
  return 0;
}

// One step that is due whatever came before: a step with another query entry
// in between makes the next step with `exports` due at once.
bool step_now(const NativeAtlasExportsV1& exports) {
  // Switching the cadence record to another entry makes the next call with `exports` due, as
  // AnotherQueryEntryIsDueAtOnceAndRestartsTheCount shows.
  native_atlas_query_due(unrelated_query);
  return optimize_native_atlas_v1(exports);
}

// A token no other case of a parameterized test has used: the cases share
// one query entry, and a token is tried only once per entry.
uint64_t fresh_token() {
  // The first value returned is 1001, above every fixed token the other tests use (11 to 71).
  static uint64_t last = 1000;
  return ++last;
}

// Shared by every page and resident built here; a resident whose group differs pins its page.
constexpr uint64_t group = 7;
// Width × height × 4: 64 × 64 × 4 = 16384.
constexpr uint64_t page_bytes = 64 * 64 * 4;

// A 64 × 64 page that may be rearranged, with padding 1.
NativeAtlasPageV1 atlas_page(uint32_t index) {
  NativeAtlasPageV1 page{};
  page.page_index = index;
  page.width = page.height = 64;
  page.padding = 1;
  page.flags = VEXLOR_ATLAS_PAGE_REARRANGEABLE;
  page.compatibility_flags = VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS;
  page.group_id = group;
  page.allocation_bytes = page_bytes;
  return page;
}

// An 8 × 8 movable sprite whose 10 × 10 slot starts at (slot_x, slot_y).
NativeAtlasResidentV1 atlas_resident(int32_t handle, uint32_t page, uint32_t slot_x, uint32_t slot_y) {
  // The sprite sits one padding inside its slot: slot (10, 0) gives x = 11, y = 1, and the 10 × 10
  // allocation is 8 plus 1 padding on each side.
  NativeAtlasResidentV1 resident{};
  resident.handle = handle;
  resident.width = resident.height = resident.logical_width = resident.logical_height = 8;
  resident.page_index = page;
  resident.x = slot_x + 1;
  resident.y = slot_y + 1;
  resident.allocation_width = resident.allocation_height = 10;
  resident.padding = 1;
  resident.flags = VEXLOR_ATLAS_RESIDENT_MOVABLE;
  resident.group_id = group;
  // Distinct per handle: handle 3 gets 1003.
  resident.normalized_path_hash = 1000 + uint64_t(handle);
  return resident;
}

// Sprites 1 and 2 on page 0, 3 and 4 on page 1; the pair 1 -> 3 is split.
NativeAtlasSnapshotV1 two_page_snapshot(uint64_t token) {
  NativeAtlasSnapshotV1 snapshot;
  snapshot.snapshot_token = token;
  snapshot.renderer_generation = 3;
  snapshot.asset_generation = 5;
  snapshot.flags = VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS;
  // 1 << 20 = 1048576 bytes.
  snapshot.stage_peak_cap_bytes = 1 << 20;
  snapshot.pages = {atlas_page(0), atlas_page(1)};
  snapshot.residents = {atlas_resident(1, 0, 0, 0), atlas_resident(2, 0, 10, 0), atlas_resident(3, 1, 0, 0),
                        atlas_resident(4, 1, 10, 0)};
  // From sprite 1 on page 0 to sprite 3 on page 1, weight 10.
  snapshot.pairs = {{1, 3, 10}};
  return snapshot;
}

// The two-page snapshot plus page 2 holding sprites 5 and 6, with a pair
// from 5 to 1.
NativeAtlasSnapshotV1 three_page_snapshot(uint64_t token) {
  NativeAtlasSnapshotV1 snapshot = two_page_snapshot(token);
  snapshot.pages.push_back(atlas_page(2));
  snapshot.residents.push_back(atlas_resident(5, 2, 0, 0));
  snapshot.residents.push_back(atlas_resident(6, 2, 10, 0));
  // Sprite 5 on page 2 to sprite 1 on page 0, weight 7.
  snapshot.pairs.push_back({5, 1, 7});
  return snapshot;
}

// Adds page 2, which may not be rearranged, and residents on it up to a
// total of `total`: the planner would never see them.
void add_pinned_page_of_residents(NativeAtlasSnapshotV1& snapshot, int32_t total) {
  snapshot.pages.push_back(atlas_page(2));
  // A compatibility value other than VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS, the value atlas_page
  // gives every page.
  snapshot.pages.back().compatibility_flags = 3;
  // Handles continue after the existing ones: from the two-page snapshot with total 513, handles 5
  // through 513 are added, 509 residents in all.
  for (int32_t handle = int32_t(snapshot.residents.size()) + 1; handle <= total; ++handle)
    snapshot.residents.push_back(atlas_resident(handle, 2, 0, 0));
}

std::vector<int32_t> staged_handles(const FakeAtlasRuntime& runtime) {
  std::vector<int32_t> handles;
  for (const NativeAtlasPlacementV1& placement : runtime.staged_placements) handles.push_back(placement.handle);
  return handles;
}

bool same_bytes(const auto& a, const auto& b) {
  // Compares raw bytes, so padding and reserved fields must match too; the empty check keeps
  // memcmp away from data pointers of empty vectors.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Counting result 0 ends every step before filling, so only the count of query calls changes.
TEST(NativeAtlasCadence, QueriesOnTheFirstStepAndThenOnEvery64th) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.counting_result = 0;
  // Step 1 queries, steps 2 to 64 do not, and step 65 queries again.
  EXPECT_FALSE(optimize_native_atlas_v1(fake.exports));
  EXPECT_EQ(fake.runtime.query_calls, 1);
  for (int step = 2; step <= 64; ++step) EXPECT_FALSE(optimize_native_atlas_v1(fake.exports));
  EXPECT_EQ(fake.runtime.query_calls, 1);
  EXPECT_FALSE(optimize_native_atlas_v1(fake.exports));
  EXPECT_EQ(fake.runtime.query_calls, 2);
}

// first queries, second is due at once because its entry differs, and first is then due again
// because the switch restarted its count.
TEST(NativeAtlasCadence, AnotherQueryEntryIsDueAtOnceAndRestartsTheCount) {
  auto first = fresh_fake_atlas<__LINE__>();
  auto second = fresh_fake_atlas<__LINE__>();
  first.runtime.counting_result = second.runtime.counting_result = 0;
  optimize_native_atlas_v1(first.exports);
  optimize_native_atlas_v1(second.exports);
  optimize_native_atlas_v1(first.exports);
  EXPECT_EQ(first.runtime.query_calls, 2);
  EXPECT_EQ(second.runtime.query_calls, 1);
}

// One case of the query protocol: how to change the runtime, whether a snapshot comes back, and
// how many query calls the bridge makes.
struct ProtocolCase {
  const char* name;
  std::function<void(FakeAtlasRuntime&)> arrange;
  bool gives_snapshot;
  int query_calls;
};

std::vector<ProtocolCase> protocol_cases() {
  // Fills each array with copies of one record; only the counts matter, and they are checked
  // against the limits before anything is filled.
  auto sized = [](uint32_t residents, uint32_t pages, uint32_t pairs) {
    return [=](FakeAtlasRuntime& runtime) {
      runtime.snapshot.residents.assign(residents, atlas_resident(1, 0, 0, 0));
      runtime.snapshot.pages.assign(pages, atlas_page(0));
      runtime.snapshot.pairs.assign(pairs, NativeAtlasPairV1{1, 2, 3});
    };
  };
  // Sets snapshot flags only; the cases show that bit 1 or bit 2 set ends the query after
  // counting, while bit 0 clear still gives a snapshot.
  auto flags = [](uint32_t value) { return [=](FakeAtlasRuntime& runtime) { runtime.snapshot.flags = value; }; };
  // Cases with one query call are refused from the counting call's values: a refused or unknown
  // code, a flag bit, zero residents or pages, or more than 8192 pairs, 256 pages or 65536
  // residents. Cases with two calls also need the filling call to return complete with the same
  // counts, token and stage cap. The boundary cases show that exactly 8192 pairs, 256 pages and
  // 65536 residents pass.
  return {
      {"CompleteBothTimes", [](FakeAtlasRuntime&) {}, true, 2},
      {"CountsOnlyFirst", [](FakeAtlasRuntime& r) { r.counting_result = VEXLOR_ATLAS_QUERY_COUNTS_ONLY; }, true, 2},
      {"CountingRefused", [](FakeAtlasRuntime& r) { r.counting_result = VEXLOR_ATLAS_QUERY_REFUSED; }, false, 1},
      {"CountingAnswersThree", [](FakeAtlasRuntime& r) { r.counting_result = 3; }, false, 1},
      {"FillingAnswersCountsOnly", [](FakeAtlasRuntime& r) { r.filling_result = VEXLOR_ATLAS_QUERY_COUNTS_ONLY; },
       false, 2},
      {"CountsChangeBetweenCalls",
       [](FakeAtlasRuntime& r) {
         // Counts: the fill call reports 2 pairs against the 1 counted.
         r.fill_snapshot = r.snapshot;
         r.fill_snapshot->pairs.push_back({2, 4, 1});
       },
       false, 2},
      {"TokenChangesBetweenCalls",
       [](FakeAtlasRuntime& r) {
         // Token: the fill call reports 12 against the 11 counted.
         r.fill_snapshot = r.snapshot;
         ++r.fill_snapshot->snapshot_token;
       },
       false, 2},
      {"StageCapChangesBetweenCalls",
       [](FakeAtlasRuntime& r) {
         // Stage cap: the fill call reports one byte more than counted.
         r.fill_snapshot = r.snapshot;
         ++r.fill_snapshot->stage_peak_cap_bytes;
       },
       false, 2},
      {"FlagBit1Set", flags(1 | 2), false, 1},
      {"FlagBit2Set", flags(1 | 4), false, 1},
      {"FlagBit0ClearStillPasses", flags(0), true, 2},
      {"NoResidents", sized(0, 2, 1), false, 1},
      {"NoPages", sized(4, 0, 1), false, 1},
      {"NoPairs", sized(4, 2, 0), true, 2},
      {"MostPairs", sized(4, 2, 8192), true, 2},
      {"TooManyPairs", sized(4, 2, 8193), false, 1},
      {"MostPagesAndResidents", sized(65536, 256, 1), true, 2},
      {"TooManyPages", sized(4, 257, 1), false, 1},
      {"TooManyResidents", sized(65537, 2, 1), false, 1},
  };
}

class NativeAtlasQueryProtocol : public testing::TestWithParam<ProtocolCase> {};

// Every case shares one fake runtime, so its state is reset before the case is set up.
TEST_P(NativeAtlasQueryProtocol, AcceptsOnlyTwoMatchingCallsWithinTheLimits) {
  auto fake = fresh_fake_atlas<__LINE__>();
  FakeAtlasRuntime& runtime = fake.runtime;
  runtime = FakeAtlasRuntime{};
  runtime.snapshot = two_page_snapshot(11);
  GetParam().arrange(runtime);

  const std::optional<NativeAtlasSnapshotV1> snapshot = query_native_atlas_v1(fake.exports);
  EXPECT_EQ(runtime.query_calls, GetParam().query_calls);
  // Holds for every case, including those that stop after counting.
  EXPECT_TRUE(runtime.counting_call_had_no_arrays);
  ASSERT_EQ(snapshot.has_value(), GetParam().gives_snapshot);
  if (!snapshot) return;
  const NativeAtlasSnapshotV1& expected = runtime.snapshot;
  // The bridge sizes the filling buffers exactly to the counted sizes.
  EXPECT_EQ(runtime.fill_capacities,
            (std::vector<uint32_t>{uint32_t(expected.residents.size()), uint32_t(expected.pages.size()),
                                   uint32_t(expected.pairs.size())}));
  EXPECT_TRUE(runtime.reserved_bytes_zero_on_fill);
  // Compared with snapshot, since fill_snapshot is unset in every accepted case.
  EXPECT_TRUE(same_bytes(snapshot->residents, expected.residents));
  EXPECT_TRUE(same_bytes(snapshot->pages, expected.pages));
  EXPECT_TRUE(same_bytes(snapshot->pairs, expected.pairs));
  EXPECT_EQ(snapshot->snapshot_token, expected.snapshot_token);
  EXPECT_EQ(snapshot->renderer_generation, expected.renderer_generation);
  EXPECT_EQ(snapshot->asset_generation, expected.asset_generation);
  EXPECT_EQ(snapshot->flags, expected.flags);
  EXPECT_EQ(snapshot->stage_peak_cap_bytes, expected.stage_peak_cap_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeAtlasQueryProtocol, testing::ValuesIn(protocol_cases()),
                         [](const testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// With padding 1 the shelf slots on page 0 start at x = 0, 10 and 20, so the sprites land at x =
// 1, 11 and 21. Placements come in handle order as {handle, plan_page, x, y}.
TEST(NativeAtlasStep, StagesAndCommitsThePlannedArrangement) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(21);
  EXPECT_TRUE(step_now(fake.exports));
  EXPECT_EQ(fake.runtime.stage_calls, 1);
  EXPECT_EQ(fake.runtime.commit_calls, 1);
  EXPECT_EQ(fake.runtime.staged_token, 21u);
  EXPECT_EQ(fake.runtime.committed_token, 21u);
  // The plan pages are the snapshot's own records; sprite 3 joins sprite 1
  // on page 0, sprite 2 follows on that shelf, sprite 4 stays on page 1.
  EXPECT_TRUE(same_bytes(fake.runtime.staged_pages, fake.runtime.snapshot.pages));
  ASSERT_EQ(fake.runtime.staged_placements.size(), 4u);
  // Sprite 3 moves from page 1 into the slot at x 10 of page 0, next to its pair partner 1; sprite
  // 2 shifts to the slot at x 20.
  const NativeAtlasPlacementV1 expected[] = {{1, 0, 1, 1}, {2, 0, 21, 1}, {3, 0, 11, 1}, {4, 1, 1, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fake.runtime.staged_placements[i].handle, expected[i].handle) << i;
    EXPECT_EQ(fake.runtime.staged_placements[i].plan_page, expected[i].plan_page) << i;
    EXPECT_EQ(fake.runtime.staged_placements[i].x, expected[i].x) << i;
    EXPECT_EQ(fake.runtime.staged_placements[i].y, expected[i].y) << i;
  }
}

// A refused stage skips the commit, and a commit result of 2 makes the step false even though
// staging was accepted.
TEST(NativeAtlasStep, RefusedStageIsNotCommittedAndRefusedCommitIsFalse) {
  auto refused_stage = fresh_fake_atlas<__LINE__>();
  refused_stage.runtime.snapshot = two_page_snapshot(31);
  refused_stage.runtime.stage_result = VEXLOR_ATLAS_PLAN_REFUSED;
  EXPECT_FALSE(step_now(refused_stage.exports));
  EXPECT_EQ(refused_stage.runtime.stage_calls, 1);
  EXPECT_EQ(refused_stage.runtime.commit_calls, 0);

  auto refused_commit = fresh_fake_atlas<__LINE__>();
  refused_commit.runtime.snapshot = two_page_snapshot(32);
  refused_commit.runtime.commit_result = 2;
  EXPECT_FALSE(step_now(refused_commit.exports));
  EXPECT_EQ(refused_commit.runtime.commit_calls, 1);
}

// Both steps query twice, 4 calls in all, but only the first stages: token 41 is not tried again
// once its stage was refused.
TEST(NativeAtlasStep, EachSnapshotTokenIsTriedOnce) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(41);
  fake.runtime.stage_result = VEXLOR_ATLAS_PLAN_REFUSED;
  EXPECT_FALSE(step_now(fake.exports));
  EXPECT_FALSE(step_now(fake.exports));
  EXPECT_EQ(fake.runtime.query_calls, 4);
  EXPECT_EQ(fake.runtime.stage_calls, 1);

  // A new token is tried, and this time the stage is accepted.
  fake.runtime.snapshot.snapshot_token = 42;
  fake.runtime.stage_result = VEXLOR_ATLAS_PLAN_ACCEPTED;
  EXPECT_TRUE(step_now(fake.exports));
  EXPECT_EQ(fake.runtime.stage_calls, 2);
}

// Tried tokens are recorded per query entry, so the same token 45 from another entry is staged
// again.
TEST(NativeAtlasStep, SameTokenOfAnotherRuntimeIsTriedAgain) {
  auto first = fresh_fake_atlas<__LINE__>();
  auto second = fresh_fake_atlas<__LINE__>();
  first.runtime.snapshot = second.runtime.snapshot = two_page_snapshot(45);
  EXPECT_TRUE(step_now(first.exports));
  EXPECT_TRUE(step_now(second.exports));
}

// Applies one change to the two-page snapshot that makes the step end false.
struct RefusedCase {
  const char* name;
  std::function<void(NativeAtlasSnapshotV1&)> change;
};

// Snapshots the step ends with false for, before anything is staged.
std::vector<RefusedCase> refused_cases() {
  // Each case is caught after the full two-call query but before staging. In MoreThan512Residents
  // the limit counts residents of pinned pages too, 513 in all; 512 still passes (see
  // SnapshotOf512Residents).
  return {
      {"ZeroToken", [](NativeAtlasSnapshotV1& s) { s.snapshot_token = 0; }},
      {"NotMarkedOptimizable", [](NativeAtlasSnapshotV1& s) { s.flags = 0; }},
      {"NoPairs", [](NativeAtlasSnapshotV1& s) { s.pairs.clear(); }},
      {"MoreThan512Residents", [](NativeAtlasSnapshotV1& s) { add_pinned_page_of_residents(s, 513); }},
      {"ResidentOnMissingPage", [](NativeAtlasSnapshotV1& s) { s.residents[3].page_index = 9; }},
      {"LaterRecordOfAPageDecides",
       [](NativeAtlasSnapshotV1& s) {
         // A second record for page 1 with another compatibility value pins page 1, so the later
         // record wins and only page 0 can be rearranged.
         s.pages.push_back(atlas_page(1));
         s.pages.back().compatibility_flags = 3;
       }},
      {"OnlyOneRearrangeablePage", [](NativeAtlasSnapshotV1& s) { s.residents[3].flags = 0; }},
      {"OnlyOneCandidateResident",
       [](NativeAtlasSnapshotV1& s) {
         // Page 0 is pinned by its compatibility value, so sprite 1 drops out; the rearrangeable
         // pages 1 and 2 hold only sprite 3.
         s.pages.push_back(atlas_page(2));
         s.pages[0].compatibility_flags = 0;
         s.residents = {atlas_resident(1, 0, 0, 0), atlas_resident(3, 1, 0, 0)};
       }},
      {"PairsOnlyToPinnedSprites",
       [](NativeAtlasSnapshotV1& s) {
         // Sprite 5's group 8 pins page 2, and the only pair touches sprite 5.
         s.pages.push_back(atlas_page(2));
         s.residents.push_back(atlas_resident(5, 2, 0, 0));
         s.residents.back().group_id = 8;
         s.pairs = {{5, 1, 10}};
       }},
      {"PairAlreadyOnOnePage",
       [](NativeAtlasSnapshotV1& s) {
         // Sprites 1 and 2 already share page 0.
         s.pairs = {{1, 2, 10}};
       }},
      {"PairWithUnknownHandle",
       [](NativeAtlasSnapshotV1& s) {
         // No resident has handle 99.
         s.pairs = {{1, 99, 10}};
       }},
  };
}

class NativeAtlasRefusedStep : public testing::TestWithParam<RefusedCase> {};

// Two query calls show the whole snapshot was read before the step refused it.
TEST_P(NativeAtlasRefusedStep, EndsWithoutStaging) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime = FakeAtlasRuntime{};
  // Cases share one entry and each token is tried once per entry, so a fixed token would leave
  // later cases untried.
  fake.runtime.snapshot = two_page_snapshot(fresh_token());
  GetParam().change(fake.runtime.snapshot);
  EXPECT_FALSE(step_now(fake.exports));
  EXPECT_EQ(fake.runtime.query_calls, 2);
  EXPECT_EQ(fake.runtime.stage_calls, 0);
  EXPECT_EQ(fake.runtime.commit_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeAtlasRefusedStep, testing::ValuesIn(refused_cases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// One change to the three-page snapshot and whether it pins page 2, keeping sprites 5 and 6 and
// the page out of the plan.
struct PinCase {
  const char* name;
  std::function<void(NativeAtlasSnapshotV1&)> change;
  bool page_2_pinned;
};

// Changes to page 2 or to sprite 5 on it (index 4 of the residents).
std::vector<PinCase> pin_cases() {
  // Pinning comes from either a resident (handle 0, not movable, group 0 or different, other
  // padding) or the page (other kind flags, compatibility or group 0). Page flags 0x50 leave the
  // page in the plan, while 0x11 pins it.
  return {
      {"Unchanged", [](NativeAtlasSnapshotV1&) {}, false},
      {"ResidentHandleZero", [](NativeAtlasSnapshotV1& s) { s.residents[4].handle = 0; }, true},
      {"ResidentNotMovable", [](NativeAtlasSnapshotV1& s) { s.residents[4].flags = 2; }, true},
      {"ResidentGroupZero", [](NativeAtlasSnapshotV1& s) { s.residents[4].group_id = 0; }, true},
      {"ResidentGroupDiffers", [](NativeAtlasSnapshotV1& s) { s.residents[4].group_id = group + 1; }, true},
      {"ResidentPaddingDiffers", [](NativeAtlasSnapshotV1& s) { s.residents[4].padding = 2; }, true},
      {"PageKindDiffers", [](NativeAtlasSnapshotV1& s) { s.pages[2].flags = 0x11; }, true},
      {"PageHighFlagBitsIgnored", [](NativeAtlasSnapshotV1& s) { s.pages[2].flags = 0x50; }, false},
      {"PageCompatibilityDiffers", [](NativeAtlasSnapshotV1& s) { s.pages[2].compatibility_flags = 3; }, true},
      {"SnapshotOf512Residents",
       [](NativeAtlasSnapshotV1& s) {
         // Drops page 2 and sprites 5 and 6, then adds a pinned page 2 with handles 5 to 512,
         // exactly 512 residents, so the step still succeeds.
         s.pages.pop_back();
         s.residents.resize(4);
         add_pinned_page_of_residents(s, 512);
       },
       true},
      {"PageGroupZero",
       [](NativeAtlasSnapshotV1& s) {
         // The residents' group is set to 0 as well, so a group mismatch between page and sprites
         // is not what pins the page.
         s.pages[2].group_id = 0;
         s.residents[4].group_id = s.residents[5].group_id = 0;
       },
       true},
  };
}

class NativeAtlasPinnedPage : public testing::TestWithParam<PinCase> {};

// Every case still plans and commits; only which pages and sprites enter the plan changes.
TEST_P(NativeAtlasPinnedPage, PinnedPageAndItsSpritesStayOutOfThePlan) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime = FakeAtlasRuntime{};
  fake.runtime.snapshot = three_page_snapshot(fresh_token());
  GetParam().change(fake.runtime.snapshot);
  EXPECT_TRUE(step_now(fake.exports));
  const std::vector<int32_t> handles = staged_handles(fake.runtime);
  std::vector<uint32_t> plan_pages;
  for (const NativeAtlasPlanPageV1& page : fake.runtime.staged_pages) plan_pages.push_back(page.page_index);
  if (GetParam().page_2_pinned) {
    EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(plan_pages, (std::vector<uint32_t>{0, 1}));
  } else {
    EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeAtlasPinnedPage, testing::ValuesIn(pin_cases()),
                         [](const testing::TestParamInfo<PinCase>& info) { return info.param.name; });

// The values test the edges: asset_generation 2^32, group_id UINT64_MAX, a hash above INT64_MAX,
// handle -7 and INT32_MAX all come out in full. The fields appear in a fixed order with no
// whitespace, residents are written under "sprites", and alignment and reserved bytes are left
// out.
TEST(NativeAtlasSnapshotJson, DocumentIsWrittenByteForByte) {
  NativeAtlasSnapshotV1 snapshot;
  snapshot.snapshot_token = 42;
  snapshot.renderer_generation = 3;
  snapshot.asset_generation = 4294967296;
  snapshot.flags = 1;
  snapshot.stage_peak_cap_bytes = 1000;
  NativeAtlasPageV1 page{};
  page.page_index = 2;
  page.width = 256;
  page.height = 128;
  page.usable_x = 4;
  page.usable_y = 8;
  page.padding = 1;
  page.reserved_header_height = 16;
  page.flags = 16;
  page.compatibility_flags = 1;
  page.alignment = 77;  // never written
  page.group_id = UINT64_MAX;
  page.allocation_bytes = 131072;
  snapshot.pages = {page};
  NativeAtlasResidentV1 resident{};
  resident.handle = -7;
  resident.width = 10;
  resident.height = 12;
  resident.logical_width = 20;
  resident.logical_height = 24;
  resident.page_index = 2;
  resident.x = 3;
  resident.y = 5;
  resident.allocation_width = 12;
  resident.allocation_height = 14;
  resident.padding = 1;
  resident.flags = 1;
  resident.group_id = 9;
  resident.reserved[0] = 0xAB;  // never written
  resident.normalized_path_hash = 12345678901234567890u;
  snapshot.residents = {resident};
  snapshot.pairs = {{-7, 2147483647, 4}, {1, 2, 0}};

  EXPECT_EQ(native_atlas_snapshot_json(snapshot),
            R"({"schema":"atlas-affinity-native-query/v1","snapshot_token":42,"renderer_generation":3,)"
            R"("asset_generation":4294967296,"flags":1,"stage_peak_cap_bytes":1000,)"
            R"("evidence_provenance":"bounded-runtime-histogram",)"
            R"("pages":[{"page_index":2,"width":256,"height":128,"usable_x":4,"usable_y":8,"padding":1,)"
            R"("reserved_header_height":16,"flags":16,"compatibility_flags":1,"group_id":18446744073709551615,)"
            R"("allocation_bytes":131072}],)"
            R"("sprites":[{"handle":-7,"width":10,"height":12,"logical_width":20,"logical_height":24,)"
            R"("page_index":2,"x":3,"y":5,"allocation_width":12,"allocation_height":14,"padding":1,"flags":1,)"
            R"("group_id":9,"normalized_path_hash":12345678901234567890}],)"
            R"("pairs":[{"from_handle":-7,"to_handle":2147483647,"weight":4},{"from_handle":1,"to_handle":2,)"
            R"("weight":0}]})");

  // Empty arrays are still written, as [].
  snapshot.pages.clear();
  snapshot.residents.clear();
  snapshot.pairs.clear();
  const std::string empty = native_atlas_snapshot_json(snapshot);
  EXPECT_EQ(empty.substr(empty.find("\"pages\"")), R"("pages":[],"sprites":[],"pairs":[]})");
}

// Gives nullopt when the file cannot be opened, so a missing file differs from an empty one.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Points VEXLOR_ATLAS_SNAPSHOT_OUT at a file of the test's own while it lives.
struct SnapshotOutFile {
  // Removes any leftover file first so the absence checks mean something; setenv overwrites any
  // earlier value.
  explicit SnapshotOutFile(const char* name) : path(testing::TempDir() + name) {
    std::remove(path.c_str());
    setenv(native_atlas_snapshot_out_variable, path.c_str(), 1);
  }
  ~SnapshotOutFile() {
    unsetenv(native_atlas_snapshot_out_variable);
    std::remove(path.c_str());
  }
  std::string path;
};

// The write happens even though a stage result of 0 is set, and the step's result is ignored here.
TEST(NativeAtlasSnapshotJson, EachNewTokenWritesOneDocument) {
  SnapshotOutFile out("atlas_snapshot_evidence.json");
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(51);
  fake.runtime.stage_result = 0;
  step_now(fake.exports);
  EXPECT_EQ(read_file(out.path), native_atlas_snapshot_json(fake.runtime.snapshot));

  // The same token 51 again writes nothing.
  std::remove(out.path.c_str());
  step_now(fake.exports);
  EXPECT_FALSE(read_file(out.path).has_value());

  fake.runtime.snapshot.snapshot_token = 52;
  step_now(fake.exports);
  EXPECT_EQ(read_file(out.path), native_atlas_snapshot_json(fake.runtime.snapshot));

  // Only snapshots that are tried are written.
  std::remove(out.path.c_str());
  // Token 53 is new, but with flags 0 the snapshot is not tried, so nothing is written.
  fake.runtime.snapshot.snapshot_token = 53;
  fake.runtime.snapshot.flags = 0;
  step_now(fake.exports);
  EXPECT_FALSE(read_file(out.path).has_value());
}

TEST(NativeAtlasSnapshotJson, UnwritablePathDoesNotStopTheStep) {
  // The directory does not exist under TempDir, so the write fails, yet the step still succeeds.
  SnapshotOutFile out("no_such_directory/atlas_snapshot.json");
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(55);
  EXPECT_TRUE(step_now(fake.exports));
}

// vexlor_atlas_optimize_v1 returns 0 when any entry is null, makes no query call, and leaves the
// cadence count alone.
TEST(NativeAtlasExport, AnyMissingEntryGivesZeroWithoutCountingAStep) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(61);
  const NativeAtlasExportsV1& e = fake.exports;
  // This first call for the entry is due and starts its count at 1.
  ASSERT_TRUE(native_atlas_query_due(e.query));
  for (int round = 0; round < 30; ++round) {
    EXPECT_EQ(vexlor_atlas_optimize_v1(nullptr, e.stage_plan, e.commit_plan), 0);
    EXPECT_EQ(vexlor_atlas_optimize_v1(e.query, nullptr, e.commit_plan), 0);
    EXPECT_EQ(vexlor_atlas_optimize_v1(e.query, e.stage_plan, nullptr), 0);
  }
  EXPECT_EQ(fake.runtime.query_calls, 0);
  // The count started by the first step is where it was: 63 more steps
  // are not due, the next one is.
  for (int step = 0; step < 63; ++step) EXPECT_FALSE(native_atlas_query_due(e.query));
  EXPECT_TRUE(native_atlas_query_due(e.query));

  // The exports helper gives nothing if any entry is null.
  EXPECT_FALSE(native_atlas_exports_v1(e.query, e.stage_plan, nullptr).has_value());
  EXPECT_TRUE(native_atlas_exports_v1(e.query, e.stage_plan, e.commit_plan).has_value());
}

TEST(NativeAtlasExport, CommittedPlanGivesOne) {
  auto fake = fresh_fake_atlas<__LINE__>();
  fake.runtime.snapshot = two_page_snapshot(71);
  // Moves the cadence record to another entry, so the step through the exported entry is due at
  // once.
  native_atlas_query_due(unrelated_query);
  EXPECT_EQ(vexlor_atlas_optimize_v1(fake.exports.query, fake.exports.stage_plan, fake.exports.commit_plan), 1);
  EXPECT_EQ(fake.runtime.commit_calls, 1);
}

}  // namespace
