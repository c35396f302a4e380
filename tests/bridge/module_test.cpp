// The game module as a host sees it: loaded with dlopen, reached through its
// exported symbols and its host table.
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "fnv.hpp"
#include "literals.hpp"
#include "module_loader.hpp"
#include "state_keys.hpp"

namespace {

using vexlor::key_of;
namespace keys = state_keys::app;

// Exact byte length of the replay image: writes need a buffer at least this long, restores need
// exactly this many bytes, and both return its negative when they refuse. The last array in the
// image ends exactly here: 365335 + 4 * 54 = 365551.
constexpr int32_t replay_size = 365551;

// A freshly loaded module holds zero in every global the manifest lists, except that scalars carry
// the manifest's initial value. The capacity scalars listed below hold each array's element count.
TEST(ModuleAtLoad, EveryGlobalIsZeroExceptItsCapacity) {
  LoadedModule module;
  for (const ManifestEntry& entry : read_state_manifest()) {
    SCOPED_TRACE(entry.path);
    if (entry.klass == "scalar") {
      EXPECT_EQ(module.global<int32_t>(entry.symbol), entry.initial);
      continue;
    }
    // u8 arrays take one byte per element. Every other type (i32, f32, bool) takes four, so a bool
    // array is four bytes per element in memory even though the replay image stores it in one.
    const size_t bytes = static_cast<size_t>(entry.count) * (entry.type == "u8" ? 1 : 4);
    const auto* memory = static_cast<const uint8_t*>(module.symbol(entry.symbol));
    // The array is all zero only if its zero bytes make up its whole size.
    EXPECT_EQ(std::count(memory, memory + bytes, 0), static_cast<ptrdiff_t>(bytes));
  }
  // Each capacity is the element count of one array. For example, walls holds 4096 elements, so
  // index 4095 is its last slot, and host_i32 holds 768 elements, so 767 is its last word. Later
  // checks index exactly to these limits.
  const std::pair<const char*, int32_t> capacities[] = {
      {"vexlor_state_scalar__app__maze__walls__max_length", 4096},
      {"vexlor_state_scalar__app__input__intents__max_length", 8},
      {"vexlor_state_scalar__app__host__frame__keys__max_length", 512},
      {"vexlor_state_scalar__app__host__frame__pointers__max_length", 8},
      {"vexlor_state_scalar__app__fonts__layout_error_number__max_length", 12},
      {"vexlor_state_scalar__app__maze_wall_cache__vertical_boundary_end__max_length", 54},
      {"vexlor_state_scalar__app__layout__picker__options__max_length", 4},
      {"vexlor_state_scalar__app__fonts__text_runs__max_length", 17},
      {"host_i32__max_length", 768},
      {"host_f32__max_length", 64},
      {"gfx_cmd_u8__max_length", 65536},
  };
  // Capacities are plain i32 globals, read by their exported symbol names.
  for (const auto& [symbol, capacity] : capacities) EXPECT_EQ(module.global<int32_t>(symbol), capacity) << symbol;
}

// Counts the manifest by kind, so any added, removed or retyped state declaration must update
// these figures.
TEST(ModuleState, TheTreeHasTheDeclaredShape) {
  std::map<std::string, int> globals;
  int replay_scalars = 0, replay_bools = 0, replay_arrays = 0;
  for (const ManifestEntry& entry : read_state_manifest()) {
    // Booleans are stored as 32-bit ints, so they are counted with the i32 scalars.
    const std::string kind = entry.type == "bool" ? "i32" : entry.type;
    ++globals[(entry.klass == "scalar" ? "scalar " : "array ") + kind];
    // A negative replay offset marks state that stays out of the replay image. Such entries are
    // counted among the globals only.
    if (entry.replay_offset < 0) continue;
    if (entry.klass == "scalar") {
      ++replay_scalars;
      replay_bools += entry.type == "bool";
    } else {
      ++replay_arrays;
    }
  }
  // 443 + 291 = 734 scalars, of which 672 are in the replay image. 49 + 27 + 2 = 78 arrays, of
  // which 62 are in the image.
  EXPECT_EQ(globals["scalar i32"], 443);
  EXPECT_EQ(globals["scalar f32"], 291);
  EXPECT_EQ(globals["array i32"], 49);
  EXPECT_EQ(globals["array f32"], 27);
  EXPECT_EQ(globals["array u8"], 2);
  EXPECT_EQ(replay_scalars, 672);
  EXPECT_EQ(replay_bools, 70);
  EXPECT_EQ(replay_arrays, 62);
}

// Every global reached by its key through the registry is the exported
// symbol's own memory, in both directions.
TEST(ModuleBind, EveryGlobalIsRegisteredAtItsOwnAddress) {
  LoadedModule module;
  module.bind();
  // Incremented once per entry, so each global gets a value no other global holds. A key bound to
  // the wrong address would then read back a mismatching number.
  int32_t value = 1;
  for (const ManifestEntry& entry : read_state_manifest()) {
    SCOPED_TRACE(entry.path);
    ++value;
    void* memory = module.symbol(entry.symbol);
    // Each case checks both directions: a store through the key shows up in the symbol's memory,
    // and a write to the memory shows up in a load through the key.
    if (entry.klass == "scalar" && entry.type == "f32") {
      module.f32_store(entry.first_key, static_cast<float>(value));
      EXPECT_EQ(*static_cast<float*>(memory), static_cast<float>(value));
      *static_cast<float*>(memory) = 0.5f;
      EXPECT_EQ(module.f32_load(entry.first_key), 0.5f);
    } else if (entry.klass == "scalar") {
      module.i32_store(entry.first_key, value);
      EXPECT_EQ(*static_cast<int32_t*>(memory), value);
      *static_cast<int32_t*>(memory) = -value;
      EXPECT_EQ(module.i32_load(entry.first_key), -value);
    } else if (entry.type == "f32") {
      // count - 1 is the highest valid index. A load at index count lies beyond capacity and must
      // come back as 0 rather than read past the array.
      const int32_t last = entry.count - 1;
      module.f32_array_store(entry.first_key, entry.second_key, last, static_cast<float>(value));
      EXPECT_EQ(static_cast<float*>(memory)[last], static_cast<float>(value));
      EXPECT_EQ(module.f32_array_load(entry.first_key, entry.second_key, entry.count), 0.0f) << "beyond capacity";
    } else if (entry.type == "u8") {
      const int32_t last = entry.count - 1;
      static_cast<uint8_t*>(memory)[last] = 200;
      EXPECT_EQ(module.i32_array_load(entry.first_key, entry.second_key, last), 200);
    } else {
      const int32_t last = entry.count - 1;
      module.i32_array_store(entry.first_key, entry.second_key, last, value);
      EXPECT_EQ(static_cast<int32_t*>(memory)[last], value);
      EXPECT_EQ(module.i32_array_load(entry.first_key, entry.second_key, entry.count), 0) << "beyond capacity";
    }
  }
}

TEST(ModuleBind, NamedKeysReachTheExportedGlobals) {
  LoadedModule module;
  module.bind();
  module.global<int32_t>("vexlor_state_scalar__app__level__seed") = 17731;
  EXPECT_EQ(module.i32_load(keys::level::seed), 17731);
  // A single-column array uses 0 as its second key.
  module.i32_array_store(keys::maze::walls, 0, 5, 9);
  EXPECT_EQ((&module.global<int32_t>("vexlor_state_array__app__maze__walls"))[5], 9);
  namespace labels = keys::fonts::transition::candidate_labels;
  // For a collection with columns, the first key names the collection and the second names the
  // column, here the bounds height.
  module.f32_array_store(labels::key, labels::bounds::height, 3, 2.5f);
  EXPECT_EQ((&module.global<float>("vexlor_state_array__app__fonts__transition__candidate_labels__bounds__height"))[3],
            2.5f);
  // Index 767 is host_i32's last word, given its capacity of 768.
  module.i32_array_store(state_keys::host_i32, 0, 767, 4);
  EXPECT_EQ((&module.global<int32_t>("host_i32"))[767], 4);
}

// The wall cache has a column named length beside the collection's own
// length scalar: two globals with two keys.
TEST(ModuleBind, ACollectionLengthAndALengthColumnAreDifferentGlobals) {
  LoadedModule module;
  module.bind();
  namespace cache = keys::maze_wall_cache;
  // The same short name maps to two keys. horizontal_length is the collection's length scalar,
  // while horizontal::length is a column inside the collection's arrays.
  module.i32_store(cache::horizontal_length, 37);
  module.i32_array_store(cache::horizontal::key, cache::horizontal::length, 0, 5);
  EXPECT_EQ(module.global<int32_t>("vexlor_state_scalar__app__maze_wall_cache__horizontal__length"), 37);
  EXPECT_EQ((&module.global<int32_t>("vexlor_state_array__app__maze_wall_cache__horizontal__length"))[0], 5);
  EXPECT_EQ(module.i32_load(cache::horizontal_length), 37);
  EXPECT_EQ(module.i32_array_load(cache::horizontal::key, cache::horizontal::length, 0), 5);
}

TEST(ModuleBind, ReplacesTheLiteralTableWithTheGamesLiterals) {
  LoadedModule module;
  // A literal is reached like a collection keyed by its text's key. Load (key, 1) gives its
  // length, and array column 0 gives its characters, one per element.
  const auto upsert = module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal");
  const auto length = module.function<int32_t(int32_t, int32_t)>("vexlor_jit_collection_i32_load");
  // Put into the table before bind, so it can be checked whether bind keeps it.
  upsert(key_of("stale text"), "stale text");
  module.bind();
  EXPECT_EQ(length(key_of("stale text"), 1), 0) << "bind clears the table first";

  std::vector<std::string_view> texts;
// X-macro: each literal declared in QUILLFEN_LITERALS adds its text to the list, so the check
// follows the declarations.
#define COLLECT_TEXT(name, text) texts.push_back(text);
  QUILLFEN_LITERALS(COLLECT_TEXT)
#undef COLLECT_TEXT
  EXPECT_EQ(texts.size(), 59u);
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    const int32_t id = key_of(text);
    ASSERT_EQ(length(id, 1), static_cast<int32_t>(text.size()));
    std::string read;
    // Rebuilds the text one character at a time from the literal's column 0.
    for (int32_t i = 0; i < length(id, 1); ++i) read += static_cast<char>(module.i32_array_load(id, 0, i));
    EXPECT_EQ(read, text);
  }
  // The named literal constants are the keys of their texts.
  EXPECT_EQ(quillfen::lit::brewing_title, key_of("BREWING A NEW MAZE"));
  EXPECT_EQ(quillfen::lit::empty_text, -2128831035);
}

TEST(ModuleEntry, MainRequestsTheWindowAndStartsTheGame) {
  LoadedModule module;
  module.bind();
  // main returns 0 and posts one window request: sequence 1, flags 1, and a 405 x 900 size. It
  // also sets the schema version that the replay image later shows at offset 1464.
  EXPECT_EQ(module.main(), 0);
  EXPECT_EQ(module.global<int32_t>("host_req_seq"), 1);
  EXPECT_EQ(module.global<int32_t>("host_req_flags"), 1);
  EXPECT_EQ(module.global<int32_t>("host_req_window_w_px"), 405);
  EXPECT_EQ(module.global<int32_t>("host_req_window_h_px"), 900);
  EXPECT_EQ(module.global<int32_t>("vexlor_state_scalar__app__schema_version"), 10);
}

// Points at the exported host_i32 and host_f32 blocks, which are the words a host fills before
// each tick. The tests below address them by word index.
struct HostBlock {
  int32_t* i32;
  float* f32;
  explicit HostBlock(const LoadedModule& module)
      : i32(&module.global<int32_t>("host_i32")), f32(&module.global<float>("host_f32")) {}
};

TEST(ModuleEntry, TickCopiesTheHostFrameAndStopsOnQuit) {
  LoadedModule module;
  module.bind();
  module.main();
  HostBlock host(module);
  host.i32[0] = 1234;    // time_ms
  // Any non-zero word counts as a quit request: 7 is copied into the frame as 1. A resized flag of
  // -1 is likewise copied as 1.
  host.i32[9] = 7;       // quit requested: any non-zero word
  host.i32[11] = -1;     // display.resized flag
  host.i32[24] = 810;    // drawable width
  host.i32[30] = 3;      // display generation
  // Key words start at index 32, so key 4 is word 36. Word 543 is 32 + 511, the last of the 512
  // key slots.
  host.i32[32 + 4] = 1;  // key A
  host.i32[543] = 9;     // the last key word
  host.f32[55] = 900.5f; // safe height
  // tick returns 1 while a quit is requested and 0 once the word is cleared, so a host can stop
  // its loop on the result.
  EXPECT_EQ(module.tick(), 1);
  const auto frame = [&](const char* field) {
    return module.global<int32_t>(std::string("vexlor_state_scalar__app__host__frame__") + field);
  };
  EXPECT_EQ(frame("quit_requested"), 1);
  EXPECT_EQ(frame("time_ms"), 1234);
  EXPECT_EQ(frame("display__resized"), 1);
  EXPECT_EQ(frame("display__drawable_width_px"), 810);
  EXPECT_EQ(frame("display__generation"), 3);
  EXPECT_EQ(module.global<float>("vexlor_state_scalar__app__host__frame__display__safe_height"), 900.5f);
  const int32_t* keys = &module.global<int32_t>("vexlor_state_array__app__host__frame__keys");
  EXPECT_EQ(keys[4], 1);
  EXPECT_EQ(keys[511], 9);

  host.i32[9] = 0;
  EXPECT_EQ(module.tick(), 0);
  EXPECT_EQ(frame("quit_requested"), 0);
}

TEST(ModuleEntry, PointerCountIsClampedAndEverySlotIsCopied) {
  LoadedModule module;
  module.bind();
  module.main();
  HostBlock host(module);
  // Each pointer takes four i32 words from 544 on (id, is_down, then went_up at +3) and six f32
  // words (x at +0, normalized y at +5). Eight pointers fill the pointer capacity.
  for (int p = 0; p < 8; ++p) {
    host.i32[544 + 4 * p] = 100 + p;  // id
    host.i32[545 + 4 * p] = 5;        // is_down: a flag
    host.i32[547 + 4 * p] = p % 2;    // went_up
    host.f32[6 * p] = 10.0f * p;      // x
    host.f32[6 * p + 5] = 0.25f;      // y normalized
  }
  const int32_t* ids = &module.global<int32_t>("vexlor_state_array__app__host__frame__pointers__id");
  const int32_t* down = &module.global<int32_t>("vexlor_state_array__app__host__frame__pointers__is_down");
  const int32_t* up = &module.global<int32_t>("vexlor_state_array__app__host__frame__pointers__went_up");
  const float* x = &module.global<float>("vexlor_state_array__app__host__frame__pointers__x_logical");
  const float* y_norm = &module.global<float>("vexlor_state_array__app__host__frame__pointers__y_normalized");
  // The reported count at host word 7 is clamped into 0..8. For example, 12 becomes 8, while -3
  // and INT32_MIN both become 0.
  const std::pair<int32_t, int32_t> cases[] = {{-3, 0}, {12, 8}, {5, 5}, {INT32_MIN, 0}, {8, 8}};
  for (const auto& [reported, clamped] : cases) {
    host.i32[7] = reported;
    module.tick();
    EXPECT_EQ(module.global<int32_t>("vexlor_state_scalar__app__host__frame__pointer_count"), clamped) << reported;
    // All eight slots are copied whatever the count, so slots past a clamped count of 0 still hold
    // the host's values. is_down is normalised, so 5 arrives as 1.
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(ids[p], 100 + p);
      EXPECT_EQ(down[p], 1);
      EXPECT_EQ(up[p], p % 2);
      EXPECT_EQ(x[p], 10.0f * p);
      EXPECT_EQ(y_norm[p], 0.25f);
    }
  }
}

TEST(ModuleEntry, RenderLeavesACompleteFrameTheHostCanCopy) {
  LoadedModule module;
  module.bind();
  module.main();
  // A 540 x 1200 window: the first loading frame, which needs no asset.
  HostBlock host(module);
  // The same 540 x 1200 size goes into two f32 word pairs, 50/51 and 54/55.
  host.f32[50] = host.f32[54] = 540.0f;
  host.f32[51] = host.f32[55] = 1200.0f;
  module.tick();
  EXPECT_EQ(module.render(), 0);
  const VexlorHostApi& api = module.host_api();
  // Destinations are sized exactly to the frame's GXF counts. copy_render_active returns null on
  // success and an error text otherwise.
  std::vector<int32_t> i32(GXF_I32_COUNT);
  std::vector<float> f32(GXF_F32_COUNT);
  std::vector<uint8_t> u8(GXF_U8_COUNT);
  int32_t has_frame = 0;
  VexlorRenderFrameCounts counts{};
  ASSERT_EQ(api.copy_render_active(i32.data(), i32.size(), f32.data(), f32.size(), u8.data(), u8.size(), &has_frame,
                                   &counts),
            nullptr);
  EXPECT_EQ(has_frame, 1);
  EXPECT_EQ(i32[0], GXF_MAGIC);
  EXPECT_EQ(i32[1], 8);
  // The trace of the first loading frame is pinned to a fixed value, so any change to what that
  // frame draws changes it.
  EXPECT_EQ(api.current_render_trace(i32.data(), i32.size(), f32.data(), f32.size(), u8.data(), u8.size()),
            0x3C3D8C7Eu);
  // One i32 word short is refused with an error text. The destination must match the frame's
  // capacity exactly, not merely exceed it.
  EXPECT_STREQ(api.copy_render_active(i32.data(), i32.size() - 1, f32.data(), f32.size(), u8.data(), u8.size(),
                                      &has_frame, &counts),
               "production render destination has the wrong capacity");
}

TEST(ModuleHostApi, StartsWithItsVersionAndSize) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  // The table opens with its version and its own size, so a host can check both before using any
  // entry.
  EXPECT_EQ(api.version, VEXLOR_HOST_API_VERSION);
  EXPECT_EQ(api.size, sizeof(VexlorHostApi));
}

// Entries are only ever appended: a host built against the first table
// (version 1, its 93 entries ending with schedule_runtime_screenshot) finds
// each of them where it was, and the size check it makes still passes.
TEST(ModuleHostApi, TheFirstTablesEntriesKeepTheirPlaces) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  // Two 32-bit header words followed by 93 function pointers: on a 64-bit build, 8 + 93 * 8 = 752
  // bytes.
  constexpr size_t first_table_size = 2 * sizeof(uint32_t) + 93 * sizeof(void*);
  EXPECT_EQ(VEXLOR_HOST_API_VERSION, 1u);
  EXPECT_GE(api.size, first_table_size);
  // The first entry sits right after the header, invoke_noarg_i32 is entry 7 and
  // graphics_load_default is entry 59. schedule_runtime_screenshot is entry 92, the last of the
  // 93. Inserting an entry anywhere but the end moves these offsets.
  EXPECT_EQ(offsetof(VexlorHostApi, copy_render_active), 2 * sizeof(uint32_t));
  EXPECT_EQ(offsetof(VexlorHostApi, invoke_noarg_i32), 2 * sizeof(uint32_t) + 7 * sizeof(void*));
  EXPECT_EQ(offsetof(VexlorHostApi, graphics_load_default), 2 * sizeof(uint32_t) + 59 * sizeof(void*));
  EXPECT_EQ(offsetof(VexlorHostApi, schedule_runtime_screenshot), first_table_size - sizeof(void*));
}

TEST(ModuleHostApi, HostEntryPublicationAndGuardedCalls) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const auto address = [&](const char* name) { return reinterpret_cast<uint64_t>(module.symbol(name)); };
  VexlorHostEntryTargets targets{};
  targets.revision = 5;
  // A session with any of main, tick or render left at zero is refused with this text.
  EXPECT_STREQ(api.begin_host_entry_session(&targets),
               "JIT host-entry publication requires non-zero main, tick, and render targets");
  targets.main = address("main");
  targets.tick = address("tick");
  targets.render = address("render");
  EXPECT_EQ(api.begin_host_entry_session(&targets), nullptr);
  // Publishing the same revision as the active one is refused as stale. Revision 6, which is
  // newer, is accepted.
  EXPECT_STREQ(api.publish_host_entry_targets(&targets), "stale JIT host-entry revision 5 cannot replace active revision 5");
  targets.revision = 6;
  EXPECT_EQ(api.publish_host_entry_targets(&targets), nullptr);
  VexlorHostEntryTargets installed{};
  // host_entry_targets reports 1 once targets are installed and fills in the revision and
  // addresses that were published.
  ASSERT_EQ(api.host_entry_targets(&installed), 1);
  EXPECT_EQ(installed.revision, 6u);
  EXPECT_EQ(installed.main, address("main"));

  // The trampolines reach the module's own entry points.
  EXPECT_EQ(module.function<int32_t()>("vexlor_jit_host_main_trampoline")(), 0);
  EXPECT_EQ(module.global<int32_t>("host_req_seq"), 1);
  int32_t result = -1;
  // Calls tick through its raw address. No quit word is set, so the result is 0.
  EXPECT_EQ(api.invoke_noarg_i32(address("tick"), &result), nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(api.invoke_noarg_i32(0, &result), "cannot invoke null function pointer");
}

TEST(ModuleHostApi, LiteralStagingInstallsAWholeTable) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const auto upsert = module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal");
  const auto length = module.function<int32_t(int32_t, int32_t)>("vexlor_jit_collection_i32_load");
  ASSERT_EQ(api.begin_literal_staging(), nullptr);
  // A second begin on the same thread is refused while a stage is open.
  EXPECT_STREQ(api.begin_literal_staging(), "JIT string literal staging is already active on this thread");
  upsert(key_of("NEW"), "NEW");
  // While staging, upserts go to the stage, and the live table keeps its old content until the
  // install.
  EXPECT_EQ(length(key_of("NEW"), 1), 0) << "the live table waits for the install";
  ASSERT_EQ(api.finish_literal_staging_and_install(), nullptr);
  EXPECT_EQ(length(key_of("NEW"), 1), 3);
  // The install replaces the table rather than merging, so a literal bound earlier is gone.
  EXPECT_EQ(length(quillfen::lit::brewing_title, 1), 0) << "installed as the whole table";
  // The stage closes on install, so finishing again reports that no staging is active.
  EXPECT_STREQ(api.finish_literal_staging_and_install(), "JIT string literal staging is not active");
}

TEST(ModuleHostApi, ProvisionedStorageIsReachableByKey) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const int32_t key = key_of("host.owned.counter");
  // Provisioned storage gives a key memory the host did not declare, after which the key's loads
  // and stores reach it.
  ASSERT_EQ(api.provision_scalar_storage(0, key), nullptr);
  module.i32_store(key, 41);
  EXPECT_EQ(module.i32_load(key), 41);
  // A 16-element array, so index 15 is its last slot.
  ASSERT_EQ(api.provision_array_storage(1, key_of("host.owned.samples"), 0, 16), nullptr);
  module.f32_array_store(key_of("host.owned.samples"), 0, 15, 1.5f);
  EXPECT_EQ(module.f32_array_load(key_of("host.owned.samples"), 0, 15), 1.5f);
  EXPECT_NE(api.array_storage_slot(1, key_of("host.owned.samples"), 0), nullptr);
}

TEST(ModuleHostApi, ALiveSnapshotCarriesRuntimeStateAcrossASwap) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  const int32_t owned = key_of("host.swap.owned"), fallback = key_of("host.swap.fallback");
  ASSERT_EQ(api.provision_scalar_storage(0, owned), nullptr);
  module.i32_store(owned, 41);
  module.i32_store(fallback, 7);
  VexlorLiveSnapshot* snapshot = nullptr;
  // With the owned and fallback keys stored, the snapshot needs 12 bytes. A limit of 11 is refused
  // with this text and leaves the output pointer null.
  EXPECT_STREQ(api.take_live_snapshot(11, &snapshot), "live runtime snapshot requires 12 bytes; limit is 11 bytes");
  EXPECT_EQ(snapshot, nullptr);
  // SIZE_MAX sets no practical limit, so the snapshot is taken.
  ASSERT_EQ(api.take_live_snapshot(SIZE_MAX, &snapshot), nullptr);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(api.live_snapshot_bytes(snapshot), 12u);

  // The new code declares memory of its own for the owned key.
  static int32_t declared = 0;
  // Registers fresh memory for the owned key, as swapped-in code would declare its own global.
  module.function<void(int32_t, int32_t*)>("vexlor_jit_register_global_i32_ptr")(owned, &declared);
  module.i32_store(owned, 5);
  module.i32_store(fallback, 100);
  module.i32_store(key_of("host.swap.later"), 3);
  // Restore brings back the values at snapshot time: the owned key reads 41 again while the newly
  // registered memory keeps 5, the fallback key returns to 7, and a key first stored after the
  // snapshot reads 0.
  api.restore_live_snapshot(snapshot);
  EXPECT_EQ(module.i32_load(owned), 41);
  EXPECT_EQ(declared, 5);
  EXPECT_EQ(module.i32_load(fallback), 7);
  EXPECT_EQ(module.i32_load(key_of("host.swap.later")), 0);
  api.release_live_snapshot(snapshot);
}

// A literal of the module instance, usable as a text handle.
int32_t module_text(const LoadedModule& module, const char* bytes) {
  module.function<void(int32_t, const char*)>("vexlor_jit_upsert_string_literal")(key_of(bytes), bytes);
  return key_of(bytes);
}

TEST(ModuleHostApi, PreferenceRootAndRecordingClock) {
  LoadedModule module;
  module.bind();
  const VexlorHostApi& api = module.host_api();
  std::string root = (std::filesystem::temp_directory_path() / "quillfen_host_prefs_XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  api.set_preference_storage_root(root.c_str());
  const auto save = module.function<int32_t(int32_t, int32_t, int32_t)>("vexlor_jit_storage_save_i32");
  // Saving under root writes the text of the value to root/scores/best.i32 and returns 1 on
  // success.
  EXPECT_EQ(save(module_text(module, "scores"), module_text(module, "best"), -7), 1);
  std::ifstream saved(std::filesystem::path(root) / "scores" / "best.i32");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "-7");
  // Clears the root before the directory is removed, so no later save in this instance writes into
  // it.
  api.set_preference_storage_root(nullptr);
  std::filesystem::remove_all(root);

  const auto ms = module.function<int32_t()>("vexlor_get_time_ms");
  const auto us = module.function<int32_t()>("vexlor_get_time_us");
  // The recording clock turns frames into time: frame 90 at 60 frames a second is 1.5 s, which is
  // 1,500,000 us or 1500 ms. Moving to frame 120 gives 2000 ms.
  api.set_recording_clock(60, 90);
  EXPECT_EQ(us(), 1500000);
  EXPECT_EQ(ms(), 1500);
  api.set_recording_clock_frame(120);
  EXPECT_EQ(ms(), 2000);
  api.clear_recording_clock();
  const auto wall_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The module's ms() is wall milliseconds cut to 32 bits, so both sides are truncated and
  // subtracted as unsigned. A value at or just after the wall time passes, while one below it
  // wraps to a huge number and fails.
  EXPECT_LT(static_cast<uint32_t>(ms()) - static_cast<uint32_t>(wall_ms), 1000u) << "back on the wall clock";
}

// Replaces the vector's contents with the visited samples on each call, so every snapshot is
// checked on its own.
void collect_samples(const VexlorProfileSample* samples, size_t count, void* context) {
  static_cast<std::vector<VexlorProfileSample>*>(context)->assign(samples, samples + count);
}

std::vector<std::pair<uint8_t, uint32_t>> sample_keys(const std::vector<VexlorProfileSample>& samples) {
  std::vector<std::pair<uint8_t, uint32_t>> keys;
  for (const auto& sample : samples) keys.emplace_back(sample.root, sample.function_id);
  return keys;
}

TEST(ModuleHostApi, ProfilerControls) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const auto enter = module.function<void(uint32_t)>("vexlor_jit_profile_frame_enter");
  const auto leave = module.function<void(uint32_t)>("vexlor_jit_profile_frame_leave");
  const auto call = [&](uint32_t function) { enter(function), leave(function); };
  using Keys = std::vector<std::pair<uint8_t, uint32_t>>;
  std::vector<VexlorProfileSample> samples;
  api.enable_profiler();
  // Calls made outside any root are keyed with root 2, while calls inside enter_profile_root(9)
  // are keyed with root 9. The two calls of function 5 merge into one sample with a count of 2.
  call(5);
  call(5);
  VexlorProfileRoot* root = api.enter_profile_root(9);
  call(8);
  api.leave_profile_root(root);
  api.profile_snapshot(collect_samples, &samples);
  EXPECT_EQ(sample_keys(samples), (Keys{{2, 5}, {9, 8}}));
  EXPECT_EQ(samples[0].calls, 2u);

  // Calls inside a frame are held back from snapshots until the frame is committed. The commit
  // then visits only that frame's samples, here {2, 6}, and adds them to the totals.
  VexlorProfileFrame* frame = api.enter_profile_frame(1);
  call(6);
  api.profile_snapshot(collect_samples, &samples);
  EXPECT_EQ(sample_keys(samples), (Keys{{2, 5}, {9, 8}})) << "held back until the frame is committed";
  api.commit_profile_frame(frame, collect_samples, &samples);
  EXPECT_EQ(sample_keys(samples), (Keys{{2, 6}}));
  frame = api.enter_profile_frame(2);
  call(7);
  // An abandoned frame's calls (function 7) never reach the totals.
  api.abandon_profile_frame(frame);
  api.profile_snapshot(collect_samples, &samples);
  EXPECT_EQ(sample_keys(samples), (Keys{{2, 5}, {2, 6}, {9, 8}}));

  // Disabling stops measuring but keeps the totals, and reset_profile is what empties them.
  api.disable_profiler();
  call(4);
  api.profile_snapshot(collect_samples, &samples);
  EXPECT_EQ(samples.size(), 3u) << "counters are kept, nothing new is measured";
  api.reset_profile();
  api.profile_snapshot(collect_samples, &samples);
  EXPECT_TRUE(samples.empty());
}

// A frame committed with its calls visits its samples and its calls at
// least as long as the threshold, nested, in the order they began.
TEST(ModuleHostApi, AFrameCommittedWithItsCallsVisitsTheKeptCalls) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  const auto enter = module.function<void(uint32_t)>("vexlor_jit_profile_frame_enter");
  const auto leave = module.function<void(uint32_t)>("vexlor_jit_profile_frame_leave");
  struct Committed {
    std::vector<VexlorProfileSample> samples;
    std::vector<VexlorProfileCall> calls;
  } committed;
  const auto visit_samples = [](const VexlorProfileSample* samples, size_t count, void* context) {
    static_cast<Committed*>(context)->samples.assign(samples, samples + count);
  };
  const auto visit_calls = [](const VexlorProfileCall* calls, size_t count, void* context) {
    static_cast<Committed*>(context)->calls.assign(calls, calls + count);
  };
  api.enable_profiler();
  // A threshold of 0 keeps every call of the frame. It is set back to UINT64_MAX, and the profiler
  // is disabled and reset, before any check runs.
  api.set_profile_call_threshold(0);
  VexlorProfileFrame* frame = api.enter_profile_frame(1);
  // Function 3 encloses function 4, giving depth 0 and depth 1 calls whose start and end times
  // must nest.
  enter(3), enter(4), leave(4), leave(3);
  api.commit_profile_frame_with_calls(frame, visit_samples, visit_calls, &committed);
  api.set_profile_call_threshold(UINT64_MAX);
  api.disable_profiler();
  api.reset_profile();

  EXPECT_EQ(sample_keys(committed.samples), (std::vector<std::pair<uint8_t, uint32_t>>{{2, 3}, {2, 4}}));
  ASSERT_EQ(committed.calls.size(), 2u);
  const VexlorProfileCall& outer = committed.calls[0];
  const VexlorProfileCall& inner = committed.calls[1];
  EXPECT_EQ(std::make_tuple(outer.function_id, outer.depth, outer.root), std::make_tuple(3u, 0u, uint8_t{2}));
  EXPECT_EQ(std::make_tuple(inner.function_id, inner.depth, inner.root), std::make_tuple(4u, 1u, uint8_t{2}));
  EXPECT_LE(outer.start_ns, inner.start_ns);
  EXPECT_LE(inner.start_ns, inner.end_ns);
  EXPECT_LE(inner.end_ns, outer.end_ns);
}

// Copies what a debug stop reports, so it can be checked after the callback returns.
struct SeenStop {
  uint64_t sequence = 0;
  uint32_t function_id = 0, line = 0;
  std::vector<uint32_t> frame_lines;
  std::vector<std::string> values;  // "slot:tag:value" of the top frame
};

void collect_stop(const VexlorDebugStop* stop, void* context) {
  auto* seen = static_cast<SeenStop*>(context);
  *seen = {stop->sequence, stop->function_id, stop->line, {}, {}};
  for (size_t i = 0; i < stop->frame_count; ++i) seen->frame_lines.push_back(stop->frames[i].line);
  // The top frame is the last one in the stop's frames array.
  const VexlorDebugFrame& top = stop->frames[stop->frame_count - 1];
  for (size_t i = 0; i < top.value_count; ++i) {
    const VexlorDebugValue& value = top.values[i];
    // Each value is formatted as slot:tag:value, with doubles printed by std::to_string.
    seen->values.push_back(std::to_string(value.slot) + ":" + std::to_string(value.type_tag) + ":" +
                           (value.is_f64 ? std::to_string(value.f64) : std::to_string(value.i64)));
  }
}

TEST(ModuleHostApi, DebuggerControls) {
  LoadedModule module;
  const VexlorHostApi& api = module.host_api();
  EXPECT_STREQ(api.pause_debugger(), "JIT debugger is not enabled");
  // The disabled check comes before mode validation, so even the unknown modes 4 and 255 get the
  // disabled text.
  for (uint8_t mode : {0, 3, 4, 255})
    EXPECT_STREQ(api.resume_debugger(mode), "JIT debugger is not enabled") << "a disabled debugger comes first";
  api.enable_debugger();
  // Once enabled, modes 4 and 255 are rejected as unknown, while mode 0 is accepted later.
  EXPECT_STREQ(api.resume_debugger(4), "unknown debugger run mode 4");
  EXPECT_STREQ(api.resume_debugger(255), "unknown debugger run mode 255");
  api.set_debug_breakpoint(7, 12, 1);
  api.set_debug_breakpoint(7, 13, 1);
  api.set_debug_breakpoint(7, 13, 0);
  // The game runs on its own thread because a breakpoint blocks the thread that hits it until the
  // debugger resumes it.
  std::thread game([&] {
    module.function<void(uint32_t)>("vexlor_jit_debug_frame_enter")(7);
    module.function<void(uint32_t, uint32_t, int64_t)>("vexlor_jit_debug_value_i64")(1, 3, -5);
    module.function<void(uint32_t, uint32_t, double)>("vexlor_jit_debug_value_f64")(2, 4, 0.5);
    module.function<void(uint32_t, uint32_t)>("vexlor_jit_debug_statement")(7, 12);
    module.function<void(uint32_t, uint32_t)>("vexlor_jit_debug_statement")(7, 13);
    module.function<void(uint32_t)>("vexlor_jit_debug_frame_leave")(7);
  });
  SeenStop seen;
  EXPECT_EQ(api.wait_for_debug_stop(0, 20'000'000'000, collect_stop, &seen), 1);
  EXPECT_EQ(seen.sequence, 1u);
  EXPECT_EQ(seen.function_id, 7u);
  EXPECT_EQ(seen.line, 12u);
  EXPECT_EQ(seen.frame_lines, std::vector<uint32_t>{12});
  // std::to_string(0.5) gives "0.500000", so the expectation is built the same way as the
  // collected text.
  EXPECT_EQ(seen.values, (std::vector<std::string>{"1:3:-5", "2:4:" + std::to_string(0.5)}));
  SeenStop current;
  // debug_stop reports the stop that is still current without waiting for a new one.
  EXPECT_EQ(api.debug_stop(collect_stop, &current), 1);
  EXPECT_EQ(current.sequence, 1u);
  EXPECT_EQ(api.resume_debugger(0), nullptr);
  EXPECT_EQ(api.wait_for_debug_stop(1, 200'000'000, collect_stop, &seen), 0) << "line 13 is no breakpoint any more";
  api.clear_debug_breakpoints();
  api.disable_debugger();  // releases the game thread whatever happened
  game.join();
  EXPECT_EQ(api.debug_stop(collect_stop, &seen), 0);
}

// The module is linked so that its own references to main, tick and render
// resolve inside it, whatever the host defines.
TEST(ModuleLinkage, BindsItsOwnSymbolsFirst) {
  LoadedModule module;
  struct Search {
    std::string file;
    bool found = false;
    bool symbolic = false;
  } search{module.file().string()};
  // Walks the process's loaded objects, matching the module by its file path, and scans its
  // dynamic section for DT_SYMBOLIC or the DF_SYMBOLIC flag.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || search->file != info->dlpi_name) return 0;
        search->found = true;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
          // The dynamic section's run-time address is the object's load base plus the segment's
          // virtual address.
          const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_SYMBOLIC || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_SYMBOLIC)))
              search->symbolic = true;
        }
        // Returning non-zero stops the walk once the module is found.
        return 1;
      },
      &search);
  ASSERT_TRUE(search.found);
  EXPECT_TRUE(search.symbolic);
}

class ReplayImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // bind and main run before each check, so the schema version is set (the image shows 10 at
    // offset 1464) and keys reach the exported memory.
    module.bind();
    module.main();
  }
  // A global's exported memory, found by its keys.
  int32_t& scalar(int32_t key) const { return module.global<int32_t>(manifest_scalar(key).symbol); }
  int32_t* array(int32_t first_key, int32_t second_key = 0) const {
    return &module.global<int32_t>(manifest_array(first_key, second_key).symbol);
  }
  // Asserts that a full-size write succeeds and hands back the image.
  std::vector<uint8_t> write() const {
    std::vector<uint8_t> image(replay_size);
    EXPECT_EQ(module.replay_write(image.data(), replay_size), replay_size);
    return image;
  }
  // memcpy reads the four bytes at any offset without alignment, in native byte order.
  static int32_t word_at(const std::vector<uint8_t>& image, size_t offset) {
    int32_t value;
    std::memcpy(&value, &image[offset], 4);
    return value;
  }

  LoadedModule module;
};

TEST_F(ReplayImage, HasItsFixedSize) {
  EXPECT_EQ(module.function<int32_t()>("vexlor_replay_state_snapshot_size")(), replay_size);
}

TEST_F(ReplayImage, GlobalsSitAtTheirAnchors) {
  // 5 in a boolean checks that booleans are written as 0 or 1. The scalars are packed without
  // padding: the two booleans take bytes 0 and 1, and the i32 starts at byte 2.
  scalar(keys::audio::available) = 5;
  scalar(keys::audio::loading_started) = 1;
  scalar(keys::audio::progress::displayed_percent) = 0x01020304;
  scalar(keys::level::cheese_sound_played) = -1;
  scalar(keys::level::seed) = 0x11223344;
  scalar(keys::ui::window_label) = 18;
  const struct {
    int32_t first_key, second_key;
    size_t offset;
  } arrays[] = {
      {keys::fonts::text_runs::key, keys::fonts::text_runs::font, 2490},
      {keys::input::intents::key, keys::input::intents::direction, 4071},
      {keys::maze::walls, 0, 20719},
      {keys::maze_wall_cache::horizontal::key, keys::maze_wall_cache::horizontal::length, 266479},
      {keys::maze_wall_cache::vertical_boundary_start, 0, 365335},
  };
  for (const auto& a : arrays) array(a.first_key, a.second_key)[1] = static_cast<int32_t>(a.offset);
  const auto image = write();
  EXPECT_EQ(image[0], 1) << "a boolean holding 5 is written as 1";
  EXPECT_EQ(image[1], 1);
  EXPECT_EQ(word_at(image, 2), 0x01020304);
  EXPECT_EQ(image[708], 1);
  EXPECT_EQ(word_at(image, 726), 0x11223344);
  EXPECT_EQ(word_at(image, 1464), 10) << "the schema version";
  EXPECT_EQ(word_at(image, 2474), 18);
  for (const auto& a : arrays) EXPECT_EQ(word_at(image, a.offset + 4), static_cast<int32_t>(a.offset)) << a.offset;

  auto* error_number = &module.global<uint8_t>("vexlor_state_array__app__fonts__layout_error_number");
  // Index 11 is the last of the 12 error-number bytes, which start at offset 2478, right after the
  // four bytes of window_label at 2474.
  error_number[11] = 0xAB;
  auto* intents_valid = array(keys::input::intents::key, keys::input::intents::valid);
  // Index 7 is the last of the 8 intents. Its bool array is stored one byte per element from
  // offset 4263, so 3 is written as 1.
  intents_valid[7] = 3;
  const auto later = write();
  EXPECT_EQ(later[2478 + 11], 0xAB);
  EXPECT_EQ(later[4263 + 7], 1) << "a boolean array stores one byte per element";
}

TEST_F(ReplayImage, RefusesBadBuffersWithoutTouchingAnything) {
  std::vector<uint8_t> image(400000, 0xEE);
  // A buffer one byte short is refused before any byte is written, and the whole 0xEE fill
  // survives.
  EXPECT_EQ(module.replay_write(image.data(), 365550), -replay_size);
  EXPECT_EQ(std::count(image.begin(), image.end(), 0xEE), 400000);
  EXPECT_EQ(module.replay_write(nullptr, 400000), -replay_size);
  // A larger buffer is accepted, but only the first replay_size bytes are written.
  EXPECT_EQ(module.replay_write(image.data(), 400000), replay_size);
  EXPECT_EQ(std::count(image.begin() + replay_size, image.end(), 0xEE), 400000 - replay_size);

  std::fill(image.begin(), image.end(), 0x7F);
  scalar(keys::level::seed) = 99;
  // Restore, unlike write, needs exactly replay_size bytes. One more or one fewer is refused, and
  // the seed keeps the 99 set just before.
  EXPECT_EQ(module.replay_restore(image.data(), 365552), -replay_size);
  EXPECT_EQ(module.replay_restore(image.data(), 365550), -replay_size);
  EXPECT_EQ(module.replay_restore(nullptr, replay_size), -replay_size);
  EXPECT_EQ(scalar(keys::level::seed), 99);
}

TEST_F(ReplayImage, RestoresEveryByteAndNormalisesBooleans) {
  std::vector<uint8_t> image(replay_size);
  // A pattern that changes from byte to byte, so a misplaced or skipped byte shows up on the
  // reread.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
  image[0] = 7;  // app.audio.available, a boolean
  ASSERT_EQ(module.replay_restore(image.data(), replay_size), replay_size);
  EXPECT_EQ(scalar(keys::audio::available), 1);
  EXPECT_EQ(scalar(keys::level::seed), word_at(image, 726));
  // Index 53 is the last element of this array, occupying the image's final four bytes: 365335 + 4
  // * 53 = 365547.
  EXPECT_EQ(array(keys::maze_wall_cache::vertical_boundary_start)[53], word_at(image, 365335 + 4 * 53));
  // The whole capacity is copied, not just the elements up to the collection's length.
  EXPECT_EQ(array(keys::maze::walls)[4095], word_at(image, 20719 + 4 * 4095)) << "elements beyond the length survive";
  // Marks every byte that belongs to a boolean in the image, taken from the manifest's replay
  // offsets and counts.
  std::vector<bool> boolean_byte(replay_size);
  for (const ManifestEntry& entry : read_state_manifest())
    if (entry.type == "bool" && entry.replay_offset >= 0)
      for (int32_t i = 0; i < entry.count; ++i) boolean_byte[entry.replay_offset + i] = true;
  const auto reread = write();
  for (size_t i = 0; i < image.size(); ++i)
    ASSERT_EQ(reread[i], boolean_byte[i] ? (image[i] != 0 ? 1 : 0) : image[i]) << "byte " << i;
}

TEST_F(ReplayImage, LeavesHostInputAndTheFrameWriterOut) {
  const auto before = write();
  (&module.global<int32_t>("host_i32"))[9] = 1;
  module.global<int32_t>("gfx_sprite_writer_next_token") = 77;
  module.global<int32_t>("host_req_seq") = 12;
  scalar(keys::host::frame::tick_index) = 500;
  array(keys::host::frame::keys)[4] = 1;
  EXPECT_EQ(write(), before);

  std::vector<uint8_t> zeros(replay_size);
  // Restoring zeros leaves the excluded state as it was. The schema version is inside the image,
  // so it becomes 0.
  ASSERT_EQ(module.replay_restore(zeros.data(), replay_size), replay_size);
  EXPECT_EQ(module.global<int32_t>("gfx_sprite_writer_next_token"), 77);
  EXPECT_EQ(module.global<int32_t>("host_req_seq"), 12);
  EXPECT_EQ(scalar(keys::host::frame::tick_index), 500);
  EXPECT_EQ(scalar(keys::schema_version), 0);
}

TEST_F(ReplayImage, RoundTripsIntoASecondInstance) {
  HostBlock host(module);
  host.i32[10] = 3;
  module.tick();
  scalar(keys::level::seed) = -17731;
  scalar(keys::player::completed) = 2;
  array(keys::maze::walls)[100] = 0x0F0F;
  module.global<float>("vexlor_state_scalar__app__camera__cell_size") = 31.25f;
  const auto image = write();

  // A second, separately bound instance restores the image and must write it back byte for byte.
  LoadedModule second;
  second.bind();
  ASSERT_EQ(second.replay_restore(image.data(), replay_size), replay_size);
  std::vector<uint8_t> again(replay_size);
  ASSERT_EQ(second.replay_write(again.data(), replay_size), replay_size);
  EXPECT_EQ(again, image);
  // completed is a boolean, so the 2 stored earlier comes back as 1.
  EXPECT_EQ(second.global<int32_t>("vexlor_state_scalar__app__player__completed"), 1);
  EXPECT_EQ(second.global<float>("vexlor_state_scalar__app__camera__cell_size"), 31.25f);
  // Reading the seed through its key shows the restore wrote into the memory the key is registered
  // to.
  EXPECT_EQ(second.i32_load(keys::level::seed), -17731) << "restored into the registered memory";
}

}  // namespace
