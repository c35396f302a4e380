/*
 * Runs one optimization step against the graphics runtime's sprite atlas and writes atlas
 * snapshots as JSON. A step is first rate-limited per query entry. It then reads a snapshot with a
 * count call followed by a fill call and drops snapshots already tried or not worth planning. From
 * the rest it selects the pages and residents that can move, runs plan_atlas_affinity, maps the
 * plan back to the runtime's page and placement records, and stages and then commits it under the
 * snapshot's token. Two mutex-guarded statics persist across calls: the cadence counter and the
 * last attempted query and token pair.
 */
#include "atlas_native_bridge.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "atlas_placement.hpp"
#include "poison_mutex.hpp"

namespace vexlor {

namespace {

// Tracks which query entry is being counted and how many steps have been skipped since its last
// due step. The counter never exceeds native_atlas_query_interval - 1, so a uint8_t is enough.
struct NativeAtlasQueryCadence {
  std::optional<vexlor_gfx_sprite_atlas_query_v1_fn> query;
  uint8_t counter = 0;
};

// Only the latest attempt is kept. Switching runtimes, or returning to an older token after
// another one, lets a snapshot be tried again.
struct NativeAtlasAttempt {
  vexlor_gfx_sprite_atlas_query_v1_fn query = nullptr;
  uint64_t snapshot_token = 0;
};

Locked<NativeAtlasQueryCadence>& query_cadence() {
  static Locked<NativeAtlasQueryCadence> cadence("native atlas query cadence mutex poisoned");
  return cadence;
}

Locked<std::optional<NativeAtlasAttempt>>& last_attempt() {
  static Locked<std::optional<NativeAtlasAttempt>> attempt("native atlas attempt mutex poisoned");
  return attempt;
}

// What one query call reports besides the records.
struct QueryHeader {
  uint64_t snapshot_token = 0;
  uint32_t renderer_generation = 0;
  uint64_t asset_generation = 0;
  uint32_t flags = 0;
  uint64_t stage_peak_cap_bytes = 0;
  uint32_t resident_count = 0;
  uint32_t page_count = 0;
  uint32_t pair_count = 0;

  // The defaulted equality compares every field. It is used to require that the fill call reports
  // exactly what the count call reported.
  bool operator==(const QueryHeader&) const = default;
};

// Calls the query entry with arrays of the given capacities (null and 0 to
// ask for the counts only).
int32_t call_query(vexlor_gfx_sprite_atlas_query_v1_fn query, QueryHeader& header, NativeAtlasResidentV1* residents,
                   uint32_t resident_capacity, NativeAtlasPageV1* pages, uint32_t page_capacity,
                   NativeAtlasPairV1* pairs, uint32_t pair_capacity) {
  // Each array is passed with its capacity and the pointer that receives its count, in the order
  // of the query entry's parameters.
  return query(&header.snapshot_token, &header.renderer_generation, &header.asset_generation, &header.flags,
               &header.stage_peak_cap_bytes, residents, resident_capacity, &header.resident_count, pages, page_capacity,
               &header.page_count, pairs, pair_capacity, &header.pair_count);
}

// Accepts one to 65536 residents, one to 256 pages and up to 8192 pairs. Zero pairs pass here. A
// snapshot flagged unusable is rejected even when its counts fit.
bool counts_acceptable(const QueryHeader& header) {
  return header.resident_count >= 1 && header.resident_count <= native_atlas_max_residents && header.page_count >= 1 &&
         header.page_count <= native_atlas_max_pages && header.pair_count <= native_atlas_max_pairs &&
         (header.flags & VEXLOR_ATLAS_SNAPSHOT_UNUSABLE) == 0;
}

// A snapshot that passes the protocol limits can still be skipped here. For example, 600 residents
// are accepted by counts_acceptable but exceed the 512 a step plans for.
bool worth_optimizing(const NativeAtlasSnapshotV1& snapshot) {
  return snapshot.snapshot_token != 0 && (snapshot.flags & VEXLOR_ATLAS_SNAPSHOT_HAS_PAIRS) != 0 &&
         !snapshot.pairs.empty() && snapshot.residents.size() <= native_atlas_max_planned_residents;
}

// Records the attempt; false when this snapshot of this runtime was tried
// already.
bool claim_first_attempt(vexlor_gfx_sprite_atlas_query_v1_fn query, uint64_t snapshot_token) {
  auto& table = last_attempt();
  PoisonGuard hold(table.mutex);
  std::optional<NativeAtlasAttempt>& last = table.value;
  if (last && last->query == query && last->snapshot_token == snapshot_token) return false;
  // The claim is recorded before planning, so a snapshot whose plan is rejected later is not
  // retried with the same token.
  last = NativeAtlasAttempt{query, snapshot_token};
  return true;
}

// Writes the document to the file named by VEXLOR_ATLAS_SNAPSHOT_OUT, when
// it is set. A failed write is of no consequence to the step.
void write_snapshot_evidence(const NativeAtlasSnapshotV1& snapshot) {
  const char* path = std::getenv(native_atlas_snapshot_out_variable);
  if (path == nullptr) return;
  const std::string document = native_atlas_snapshot_json(snapshot);
  // Mode "wb" truncates the file, so it holds only the latest claimed snapshot. A short write is
  // not detected.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::fwrite(document.data(), 1, document.size(), file);
  std::fclose(file);
}

bool page_is_rearrangeable(const NativeAtlasPageV1& page) {
  // A page qualifies only when it has a nonzero group, its kind bits say rearrangeable, and its
  // compatibility flags equal exactly the uniform-residents value.
  return page.group_id != 0 && (page.flags & VEXLOR_ATLAS_PAGE_KIND_MASK) == VEXLOR_ATLAS_PAGE_REARRANGEABLE &&
         page.compatibility_flags == VEXLOR_ATLAS_PAGE_UNIFORM_RESIDENTS;
}

// A resident that may not move, or does not match its page, pins the page.
bool resident_pins_page(const NativeAtlasResidentV1& resident, const NativeAtlasPageV1& page) {
  // Both paddings are widened to int64 before comparing, so a resident padding of -1 does not
  // match a page padding of 4294967295. A handle below 1 also pins the page, so every resident on
  // an eligible page has a positive handle.
  return !page_is_rearrangeable(page) || resident.handle < 1 || (resident.flags & VEXLOR_ATLAS_RESIDENT_MOVABLE) == 0 ||
         resident.group_id == 0 || resident.group_id != page.group_id ||
         int64_t{resident.padding} != int64_t{page.padding};
}

// Only the group id varies and the other four components are always 1, so sprites and pages that
// share a group get equal keys.
AtlasCompatibilityKey compatibility_key(uint64_t group_id) { return AtlasCompatibilityKey{group_id, 1, 1, 1, 1}; }

// What is handed to the stage entry.
struct NativeAtlasPlan {
  // Pages appear in the order the planner lists them. Placements refer to a page by its position
  // in this vector, not by page_index.
  std::vector<NativeAtlasPlanPageV1> pages;
  std::vector<NativeAtlasPlacementV1> placements;
};

struct PlannerSelection {
  AtlasPlanInput input;
  // The number of sprites given to the planner. A plan is kept only if it places exactly this
  // many.
  size_t candidate_count = 0;
};

using PageIndex = std::map<uint32_t, const NativeAtlasPageV1*>;

// The planner input from the rearrangeable part of the snapshot; nothing when
// too little of it can move.
std::optional<PlannerSelection> select_planner_input(const NativeAtlasSnapshotV1& snapshot, const PageIndex& pages) {
  std::set<uint32_t> pinned_pages;
  // First pass: one pinning resident excludes its whole page. A resident whose page_index is
  // missing from the snapshot abandons the whole selection.
  for (const NativeAtlasResidentV1& resident : snapshot.residents) {
    const auto page = pages.find(resident.page_index);
    if (page == pages.end()) return std::nullopt;
    if (resident_pins_page(resident, *page->second)) pinned_pages.insert(resident.page_index);
  }

  PlannerSelection selection;
  AtlasPlanInput& input = selection.input;
  std::set<uint32_t> eligible_pages;
  for (const NativeAtlasPageV1& page : snapshot.pages) {
    if (!page_is_rearrangeable(page) || pinned_pages.count(page.page_index) != 0) continue;
    eligible_pages.insert(page.page_index);
    input.pages.push_back(AtlasPageExtent{compatibility_key(page.group_id), page.allocation_bytes, page.page_index,
                                          page.width, page.height, page.usable_x, page.usable_y});
  }
  // Fewer than two eligible pages yields no planner input.
  if (input.pages.size() < 2) return std::nullopt;

  std::set<int32_t> candidates;
  // Every resident on an eligible page becomes both a sprite to place and its current baseline
  // placement. The handle is sign-extended to 64 bits, and here it is always positive.
  for (const NativeAtlasResidentV1& resident : snapshot.residents) {
    if (eligible_pages.count(resident.page_index) == 0) continue;
    candidates.insert(resident.handle);
    const uint64_t handle = uint64_t(int64_t{resident.handle});
    input.sprites.push_back(AtlasSpriteDescriptor{compatibility_key(resident.group_id), handle, resident.width,
                                                  resident.height, resident.padding});
    input.baseline.push_back(AtlasBaselinePlacement{handle, resident.page_index, resident.x, resident.y, resident.width,
                                                    resident.height, resident.padding});
  }
  selection.candidate_count = input.sprites.size();
  if (selection.candidate_count < 2) return std::nullopt;

  // A pair is kept only when both of its handles are candidates. At least one such pair is
  // required.
  for (const NativeAtlasPairV1& pair : snapshot.pairs) {
    if (candidates.count(pair.from_handle) == 0 || candidates.count(pair.to_handle) == 0) continue;
    input.pairs.push_back(
        AtlasPairWeight{uint64_t(int64_t{pair.from_handle}), uint64_t(int64_t{pair.to_handle}), pair.weight});
  }
  if (input.pairs.empty()) return std::nullopt;

  // Every page counts, rearrangeable or not.
  uint64_t resident_bytes = 0;
  for (const NativeAtlasPageV1& page : snapshot.pages) {
    // Overflow of the sum abandons the selection rather than passing a wrapped total.
    if (__builtin_add_overflow(resident_bytes, page.allocation_bytes, &resident_bytes)) return std::nullopt;
  }
  input.snapshot_token = input.expected_token = snapshot.snapshot_token;
  // The byte budget is set to the current total, so the plan is measured against what the runtime
  // already holds.
  input.resident_bytes = input.resident_byte_budget = resident_bytes;
  input.stage_peak_cap_bytes = snapshot.stage_peak_cap_bytes;
  return selection;
}

// The planner's plan in the runtime's records; nothing when the planner
// rejects or a page or placement cannot be mapped back.
std::optional<NativeAtlasPlan> native_atlas_plan(const NativeAtlasSnapshotV1& snapshot) {
  PageIndex pages;
  // Maps page_index to its record. The pointers stay valid while the snapshot lives. If a
  // page_index appears twice, the later record wins.
  for (const NativeAtlasPageV1& page : snapshot.pages) pages[page.page_index] = &page;

  const std::optional<PlannerSelection> selection = select_planner_input(snapshot, pages);
  if (!selection) return std::nullopt;
  const AtlasPlanReport report = plan_atlas_affinity(selection->input);
  if (!report.plan) return std::nullopt;

  NativeAtlasPlan plan;
  std::map<uint32_t, uint32_t> plan_page_positions;
  // Example: the planner lists pages 5 then 2. plan.pages becomes [page 5, page 2], and
  // plan_page_positions becomes {5:0, 2:1}.
  for (const AtlasPlannedPage& planned : report.plan->pages) {
    const auto page = pages.find(planned.page_index);
    if (page == pages.end()) return std::nullopt;
    plan_page_positions[planned.page_index] = uint32_t(plan.pages.size());
    plan.pages.push_back(*page->second);
  }
  for (const AtlasPlacement& placement : report.plan->placements) {
    // A placement on page 2 in that example is sent with position 1. A page the plan never listed
    // rejects the whole plan.
    const auto position = plan_page_positions.find(placement.page_index);
    if (position == plan_page_positions.end()) return std::nullopt;
    plan.placements.push_back(
        NativeAtlasPlacementV1{int32_t(placement.handle), position->second, placement.x, placement.y});
  }
  if (plan.placements.size() != selection->candidate_count) return std::nullopt;
  return plan;
}

bool optimize_due_step(const NativeAtlasExportsV1& exports) {
  // Order of the step: query, check worth, claim, write evidence, plan, stage, commit. Any failure
  // returns false before the runtime is asked to change anything.
  const std::optional<NativeAtlasSnapshotV1> snapshot = query_native_atlas_v1(exports);
  if (!snapshot || !worth_optimizing(*snapshot)) return false;
  if (!claim_first_attempt(exports.query, snapshot->snapshot_token)) return false;
  write_snapshot_evidence(*snapshot);

  const std::optional<NativeAtlasPlan> plan = native_atlas_plan(*snapshot);
  if (!plan) return false;
  const int32_t staged = exports.stage_plan(snapshot->snapshot_token, plan->pages.data(), uint32_t(plan->pages.size()),
                                            plan->placements.data(), uint32_t(plan->placements.size()));
  if (staged != VEXLOR_ATLAS_PLAN_ACCEPTED) return false;
  // Commit is reached only after the stage call accepted the plan, and it uses the same token.
  return exports.commit_plan(snapshot->snapshot_token) == VEXLOR_ATLAS_PLAN_ACCEPTED;
}

// Writes one JSON object of plain decimal numbers, keys in call order.
class JsonObjectWriter {
 public:
  // The opening brace is written at construction, but nothing closes the object on destruction.
  // Callers must call close() exactly once.
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  void unsigned_field(std::string_view name, uint64_t value) {
    key(name);
    append_decimal(value);
  }
  void signed_field(std::string_view name, int64_t value) {
    key(name);
    append_decimal(value);
  }
  // The text is written as given: callers pass texts that need no escaping.
  void text_field(std::string_view name, std::string_view text) {
    key(name);
    out_ += '"';
    out_ += text;
    out_ += '"';
  }
  // key() is public so a caller can write the value itself, as native_atlas_snapshot_json does for
  // arrays. A comma precedes every key except the first.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void close() { out_ += '}'; }

 private:
  template <class Integer>
  void append_decimal(Integer value) {
    // 24 characters hold any uint64 value (20 digits) or any int64 value (up to 20 characters with
    // the sign), so to_chars cannot run out of room.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
  }

  std::string& out_;
  bool first_ = true;
};

void append_page(std::string& out, const NativeAtlasPageV1& page) {
  JsonObjectWriter object(out);
  object.unsigned_field("page_index", page.page_index);
  object.unsigned_field("width", page.width);
  object.unsigned_field("height", page.height);
  object.unsigned_field("usable_x", page.usable_x);
  object.unsigned_field("usable_y", page.usable_y);
  object.unsigned_field("padding", page.padding);
  object.unsigned_field("reserved_header_height", page.reserved_header_height);
  object.unsigned_field("flags", page.flags);
  object.unsigned_field("compatibility_flags", page.compatibility_flags);
  object.unsigned_field("group_id", page.group_id);
  object.unsigned_field("allocation_bytes", page.allocation_bytes);
  object.close();
}

void append_resident(std::string& out, const NativeAtlasResidentV1& resident) {
  JsonObjectWriter object(out);
  object.signed_field("handle", resident.handle);
  object.unsigned_field("width", resident.width);
  object.unsigned_field("height", resident.height);
  object.unsigned_field("logical_width", resident.logical_width);
  object.unsigned_field("logical_height", resident.logical_height);
  object.unsigned_field("page_index", resident.page_index);
  object.unsigned_field("x", resident.x);
  object.unsigned_field("y", resident.y);
  object.unsigned_field("allocation_width", resident.allocation_width);
  object.unsigned_field("allocation_height", resident.allocation_height);
  // Only the three handles are written signed; the padding is written as the
  // unsigned value of its bits, like every other field of the document.
  object.unsigned_field("padding", uint32_t(resident.padding));
  object.unsigned_field("flags", resident.flags);
  object.unsigned_field("group_id", resident.group_id);
  object.unsigned_field("normalized_path_hash", resident.normalized_path_hash);
  object.close();
}

void append_pair(std::string& out, const NativeAtlasPairV1& pair) {
  JsonObjectWriter object(out);
  object.signed_field("from_handle", pair.from_handle);
  object.signed_field("to_handle", pair.to_handle);
  object.unsigned_field("weight", pair.weight);
  object.close();
}

// Record is deduced from the vector, and the matching append_* function writes each element.
template <class Record>
void append_array(std::string& out, const std::vector<Record>& records,
                  void (*append_record)(std::string&, const Record&)) {
  out += '[';
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    append_record(out, records[i]);
  }
  out += ']';
}

}  // namespace

std::optional<NativeAtlasExportsV1> native_atlas_exports_v1(vexlor_gfx_sprite_atlas_query_v1_fn query,
                                                            vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan,
                                                            vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan) {
  // If any of the three entries is null, no exports are produced and the C entry returns 0.
  if (query == nullptr || stage_plan == nullptr || commit_plan == nullptr) return std::nullopt;
  return NativeAtlasExportsV1{query, stage_plan, commit_plan};
}

std::optional<NativeAtlasSnapshotV1> query_native_atlas_v1(const NativeAtlasExportsV1& exports) {
  QueryHeader counted;
  // The count call passes null arrays with zero capacities. Both the complete and the counts-only
  // results are accepted.
  const int32_t counting = call_query(exports.query, counted, nullptr, 0, nullptr, 0, nullptr, 0);
  if (counting != VEXLOR_ATLAS_QUERY_COMPLETE && counting != VEXLOR_ATLAS_QUERY_COUNTS_ONLY) return std::nullopt;
  if (!counts_acceptable(counted)) return std::nullopt;

  NativeAtlasSnapshotV1 snapshot;
  // resize value-initializes each record before the runtime fills it.
  snapshot.residents.resize(counted.resident_count);
  snapshot.pages.resize(counted.page_count);
  snapshot.pairs.resize(counted.pair_count);
  QueryHeader filled;
  const int32_t filling =
      call_query(exports.query, filled, snapshot.residents.data(), counted.resident_count, snapshot.pages.data(),
                 counted.page_count, snapshot.pairs.data(), counted.pair_count);
  // Any change between the two calls, such as a new token, new counts or changed flags, makes the
  // headers unequal and drops the snapshot.
  if (filling != VEXLOR_ATLAS_QUERY_COMPLETE || filled != counted) return std::nullopt;

  snapshot.snapshot_token = filled.snapshot_token;
  snapshot.renderer_generation = filled.renderer_generation;
  snapshot.asset_generation = filled.asset_generation;
  snapshot.flags = filled.flags;
  snapshot.stage_peak_cap_bytes = filled.stage_peak_cap_bytes;
  return snapshot;
}

bool native_atlas_query_due(vexlor_gfx_sprite_atlas_query_v1_fn query) {
  auto& table = query_cadence();
  PoisonGuard hold(table.mutex);
  NativeAtlasQueryCadence& cadence = table.value;
  // With an interval of 64: a new entry is due at once and its counter resets to 0. The next 63
  // calls raise the counter to 63 and return false. On the 64th call the counter is not below 63,
  // so the step is due again. Passing a different entry makes the step due immediately.
  if (cadence.query == query && cadence.counter < native_atlas_query_interval - 1) {
    ++cadence.counter;
    return false;
  }
  cadence.query = query;
  cadence.counter = 0;
  return true;
}

bool optimize_native_atlas_v1(const NativeAtlasExportsV1& exports) noexcept {
  // The cadence is counted before the step runs, so failed and throwing steps still use up their
  // turn.
  if (!native_atlas_query_due(exports.query)) return false;
  // Only std::exception and types derived from it are caught. Anything else escaping reaches the
  // noexcept boundary, which terminates the program.
  try {
    return optimize_due_step(exports);
  } catch (const std::exception&) {
    // Out of memory for the snapshot or the plan: the step simply fails.
    return false;
  }
}

std::string native_atlas_snapshot_json(const NativeAtlasSnapshotV1& snapshot) {
  std::string out;
  // This is only a capacity estimate from the record counts. A larger document still grows as
  // needed.
  out.reserve(256 + snapshot.pages.size() * 256 + snapshot.residents.size() * 320 + snapshot.pairs.size() * 64);
  JsonObjectWriter document(out);
  document.text_field("schema", "atlas-affinity-native-query/v1");
  document.unsigned_field("snapshot_token", snapshot.snapshot_token);
  document.unsigned_field("renderer_generation", snapshot.renderer_generation);
  document.unsigned_field("asset_generation", snapshot.asset_generation);
  document.unsigned_field("flags", snapshot.flags);
  document.unsigned_field("stage_peak_cap_bytes", snapshot.stage_peak_cap_bytes);
  document.text_field("evidence_provenance", "bounded-runtime-histogram");
  // The array is appended straight to out, which the writer shares, so the fields that follow
  // continue the same object.
  document.key("pages");
  append_array(out, snapshot.pages, append_page);
  document.key("sprites");
  append_array(out, snapshot.residents, append_resident);
  document.key("pairs");
  append_array(out, snapshot.pairs, append_pair);
  document.close();
  return out;
}

}  // namespace vexlor

// Returns 1 only when a plan was both staged and committed, and 0 for null entries, a step that is
// not due, or any failure.
extern "C" VEXLOR_EXPORT uint8_t
vexlor_atlas_optimize_v1(vexlor_gfx_sprite_atlas_query_v1_fn query, vexlor_gfx_sprite_atlas_stage_plan_v1_fn stage_plan,
                         vexlor_gfx_sprite_atlas_commit_plan_v1_fn commit_plan) noexcept {
  const std::optional<vexlor::NativeAtlasExportsV1> exports =
      vexlor::native_atlas_exports_v1(query, stage_plan, commit_plan);
  if (!exports) return 0;
  return vexlor::optimize_native_atlas_v1(*exports) ? 1 : 0;
}
