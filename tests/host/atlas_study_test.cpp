// The runner's atlas study and hot-render metadata: what a study of draws
// makes of them, the metadata file and every rule the module checks it
// against, and
// the metadata at work in the real game (the module and the graphics runtime
// in this process, headless): sprites on the pages of their groups, and the
// native atlas bridge gathering sprites drawn together onto one page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "atlas_study.hpp"
#include "hot_render_metadata.hpp"
#include "in_process_game.hpp"

namespace {

using namespace quillfen_host;
using in_process_game::Game;
namespace render = in_process_game::keys::render;

// Turns a group name into the 64-bit id that the module's policies and sprite descriptions are
// expected to carry. Each byte is xored into the hash, which is then multiplied by the prime,
// wrapping at 64 bits. The tests compare `group_id` fields against this value, so the module must
// compute the same id.
uint64_t group_id_of(const std::string& group) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : group) hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001b3ull;
  // A hash of 0 becomes 1 because a `group_id` of 0 means a sprite is in no group (see the
  // background check). This keeps a real group from ever looking like no group.
  return hash == 0 ? 1 : hash;
}

// The first rule of the built module's that the metadata breaks; empty when
// it keeps every one (the module alone, loaded once, without a graphics
// runtime).
std::string rule_broken(const HotRenderMetadata& metadata) {
  // The module is loaded the first time this is called and kept for the whole process; the host is
  // never freed. A failed load throws, so a test that checks rules fails with the loader's error
  // rather than a silent empty answer.
  static ModuleHost* const module = [] {
    auto* host = new ModuleHost;
    host->module_path = QUILLFEN_MODULE_PATH;
    host->private_copies = true;
    if (auto loaded = load_module(*host); !loaded) throw std::runtime_error(loaded.error());
    return host;
  }();
  // `hot_render_problem` gives no value when every rule holds, which becomes the empty string the
  // tests compare against.
  return hot_render_problem(module->entries, metadata).value_or("");
}

// What a file's text is refused for: what is wrong with it as a document,
// or the first rule of the module's it breaks; empty when neither.
std::string refusal(const std::string& text) {
  // A document that cannot be read is refused with the parser's own message; only a document that
  // reads is checked against the module's rules.
  const auto read = parse_hot_render_json(text);
  return read ? rule_broken(*read) : read.error();
}

// Throws instead of returning null so that callers can bind the image to a reference. The
// fixture's ids are the path, '@', then width x height.
const HotRenderImage& image_named(const HotRenderMetadata& metadata, const std::string& image_id) {
  const auto found = std::find_if(metadata.images.begin(), metadata.images.end(),
                                  [&](const HotRenderImage& image) { return image.image_id == image_id; });
  if (found == metadata.images.end()) throw std::runtime_error("no image " + image_id);
  return *found;
}

// Returns the first transition with exactly this source and target, in that direction. A null
// answer is how the tests show that a step was never recorded.
const HotRenderTransition* transition_between(const HotRenderMetadata& metadata, const std::string& from,
                                              const std::string& to) {
  for (const HotRenderTransition& t : metadata.transitions)
    if (t.from_id == from && t.to_id == to) return &t;
  return nullptr;
}

// Mouse and cheese drawn together in play, two buttons in the picker, a
// logo drawn once and a pattern always alone.
AtlasStudy studied_fixture() {
  // Each image's id in the metadata becomes its path followed by @WxH, for example
  // "art/mouse.svg@64x64".
  const StudiedImage mouse{"art/mouse.svg", 64, 64};
  const StudiedImage cheese{"art/cheese.svg", 64, 64};
  const StudiedImage button_a{"art/button-a.svg", 400, 108};
  const StudiedImage button_b{"art/button-b.svg", 412, 120};
  const StudiedImage logo{"art/logo.svg", 420, 110};
  const StudiedImage pattern{"art/pattern.svg", 128, 128};
  AtlasStudy study;
  // Three frames each drawing mouse, cheese, mouse: per frame, one mouse to cheese step and one
  // cheese to mouse step, with mouse drawn twice.
  for (int i = 0; i < 3; ++i) study_draws(study, {mouse, cheese, mouse});
  // An empty frame still counts as a frame studied (3 + 1 + 2 + 1 + 2 = 9), but it contributes no
  // draws, so the step across it links the last play draw to the first picker draw.
  study_draws(study, {});
  // Two picker frames, each a, b, a: the buttons share frames just as the mouse and cheese do.
  for (int i = 0; i < 2; ++i) study_draws(study, {button_a, button_b, button_a});
  // The logo appears in a single frame, which is too few to form a group.
  study_draws(study, {logo});
  // The pattern appears in two frames but always alone, so it has no partner to group with.
  for (int i = 0; i < 2; ++i) study_draws(study, {pattern});
  return study;
}

TEST(AtlasStudy, ImagesDrawnTogetherShareAGroupAndEveryStepIsWeighedByItsShare) {
  const HotRenderMetadata metadata = studied_metadata(studied_fixture());
  // Nine frames, the empty one included.
  EXPECT_EQ(metadata.frames_studied, 9);
  EXPECT_EQ(rule_broken(metadata), "");

  const HotRenderImage& mouse = image_named(metadata, "art/mouse.svg@64x64");
  const HotRenderImage& cheese = image_named(metadata, "art/cheese.svg@64x64");
  const HotRenderImage& button_a = image_named(metadata, "art/button-a.svg@400x108");
  const HotRenderImage& button_b = image_named(metadata, "art/button-b.svg@412x120");
  const HotRenderImage& logo = image_named(metadata, "art/logo.svg@420x110");
  const HotRenderImage& pattern = image_named(metadata, "art/pattern.svg@128x128");
  // Mouse is drawn six times (twice in each of three frames), yet its count is 3 because it counts
  // the frames in which an image appears.
  EXPECT_EQ(mouse.count, 3u) << "frames, not draws";
  EXPECT_EQ(mouse.group, cheese.group);
  EXPECT_EQ(button_a.group, button_b.group);
  EXPECT_NE(mouse.group, button_a.group);
  EXPECT_EQ(mouse.subgroup, studied_subgroup);
  // The group of mouse and cheese has two members, and its value adds their frame counts, 3 + 3 =
  // 6.
  EXPECT_EQ(mouse.group_count, 2u);
  EXPECT_EQ(mouse.group_value, 6u) << "the frames of its members";
  // Pages just large enough with half of them to spare: two 68 x 68 places
  // need more than half of 128 x 128, two buttons a side of 512.
  EXPECT_EQ(mouse.group_param_a, 256u);
  EXPECT_EQ(mouse.group_param_b, 256u);
  // Two 400 x 108 and 412 x 120 buttons need a square side of 512 under the same spare-half rule
  // that gives the mouse's group 256.
  EXPECT_EQ(button_a.group_param_a, 512u);
  EXPECT_TRUE(logo.group.empty()) << "drawn in one frame only";
  // With no group, an image also has a group count of 0.
  EXPECT_EQ(logo.group_count, 0u);
  // A count of 1 marks a group of its own, which the install test shows gets no atlas policy.
  EXPECT_EQ(pattern.group_count, 1u) << "drawn with nothing: a group of its own gets no policy";

  // mouse -> cheese -> mouse in each of three frames, mouse -> mouse never
  // counted; mouse -> button across the empty frame; a -> b -> a twice.
  const HotRenderTransition* mouse_cheese = transition_between(metadata, mouse.image_id, cheese.image_id);
  const HotRenderTransition* cheese_mouse = transition_between(metadata, cheese.image_id, mouse.image_id);
  ASSERT_NE(mouse_cheese, nullptr);
  ASSERT_NE(cheese_mouse, nullptr);
  // The three within-frame steps are the mouse to cheese step of each of the three play frames.
  EXPECT_EQ(mouse_cheese->notes, (std::vector<std::string>{"3 within frames", "0 across frames"}));
  // Steps from an image to itself, such as mouse to mouse at the boundary between two play frames,
  // are never recorded.
  EXPECT_EQ(transition_between(metadata, mouse.image_id, mouse.image_id), nullptr);
  const HotRenderTransition* across = transition_between(metadata, mouse.image_id, button_a.image_id);
  ASSERT_NE(across, nullptr);
  // The only step from mouse to a button runs from the last play frame's final mouse to the first
  // picker frame's first button, across the empty frame.
  EXPECT_EQ(across->notes, (std::vector<std::string>{"0 within frames", "1 across frames"}));
  // 6 + 1 + 4 + 1 (b -> a across the picker frames) + 1 + 1 + 1 steps in all.
  uint64_t total = 0;
  for (const HotRenderTransition& t : metadata.transitions) total += t.weight;
  // Weights are scaled so that the steps together sum to one billion; rounding each weight lets
  // the sum miss by a few units.
  EXPECT_NEAR(static_cast<double>(total), 1e9, 10.0);
  EXPECT_EQ(mouse_cheese->weight, cheese_mouse->weight);
  // Three counted steps weigh more than one, and both within-frame directions of mouse and cheese
  // occur equally often.
  EXPECT_GT(mouse_cheese->weight, across->weight);
  // The analysis record must agree with the transition count, which the broken-file cases show the
  // reader enforces.
  EXPECT_EQ(metadata.analysis, complete_analysis(metadata.transitions.size()));
}

TEST(AtlasStudy, AStudyOfThousandsOfImagesKeepsTheHeaviestStepsWithinTheLimit) {
  AtlasStudy study;
  std::vector<StudiedImage> drawn;
  // 5000 distinct images, told apart by their widths 1 through 5000, drawn in one frame; the study
  // then holds one step for each neighbouring pair, which is far more than the limit allows.
  for (uint32_t i = 0; i < 5000; ++i) drawn.push_back(StudiedImage{"tile.png", i + 1, 1});
  study_draws(study, drawn);
  // Indexes 7 and 8 are the 8x1 and 9x1 tiles. Drawing them 8, 9, 8, 9 adds two 8 to 9 steps to
  // the one from the first frame, making that step the heaviest.
  study_draws(study, {drawn[7], drawn[8], drawn[7], drawn[8]});
  const HotRenderMetadata metadata = studied_metadata(study);
  // The metadata is cut to exactly the limit, and the result still satisfies every rule the module
  // checks.
  EXPECT_EQ(metadata.transitions.size(), hot_render_transition_limit);
  EXPECT_EQ(rule_broken(metadata), "");
  EXPECT_NE(transition_between(metadata, "tile.png@8x1", "tile.png@9x1"), nullptr) << "the heaviest step stays";
}

// --- the file --------------------------------------------------------------

TEST(HotRenderFile, AStudyWrittenReadsBackTheSame) {
  const HotRenderMetadata metadata = studied_metadata(studied_fixture());
  // A written file read back must match field for field, including the order of images and
  // transitions.
  const auto read = parse_hot_render_json(hot_render_json(metadata));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->frames_studied, metadata.frames_studied);
  EXPECT_EQ(read->images, metadata.images);
  EXPECT_EQ(read->transitions, metadata.transitions);
  EXPECT_EQ(read->analysis, metadata.analysis);
}

// A refusal case: its name for failure messages, an edit that damages a good document, and a
// substring that the refusal must contain.
struct BrokenFile {
  const char* name;
  std::function<void(nlohmann::json&)> damage;
  std::string message;
};

TEST(HotRenderFile, ABrokenFileIsRefusedNamingTheRuleItBreaks) {
  HotRenderMetadata fixture = studied_metadata(studied_fixture());
  const std::string mouse = "art/mouse.svg@64x64";
  // Finds the first transition leaving the mouse; the fixture has mouse to cheese, so this always
  // finds a target to damage.
  const auto transition_from_mouse = [&](nlohmann::json& document) -> nlohmann::json& {
    for (nlohmann::json& t : document["transitions"])
      if (t["from_id"] == mouse) return t;
    throw std::runtime_error("no transition");
  };
  // Each case damages exactly one thing, either the document's form (format, version, field types)
  // or one of the module's rules (ids, weights, kinds, analysis).
  const BrokenFile cases[] = {
      {"another format", [](nlohmann::json& d) { d["format"] = "atlas"; }, "its format is \"atlas\""},
      {"another version", [](nlohmann::json& d) { d["version"] = 2; }, "its version is 2; this quillfen reads version 1"},
      {"no images", [](nlohmann::json& d) { d.erase("images"); }, "the document has no images"},
      {"a mistyped field", [](nlohmann::json& d) { d["images"][0]["width"] = -4; },
       "image 0: width must be a whole number from 0"},
      {"a size beyond 32 bits", [](nlohmann::json& d) { d["images"][1]["height"] = 4294967296ull; },
       "image 1: height is 4294967296, above 4294967295"},
      {"duplicate image ids", [](nlohmann::json& d) { d["images"][1]["image_id"] = d["images"][0]["image_id"]; },
       "have the same image_id"},
      {"one path and size twice",
       [](nlohmann::json& d) {
         // Only the path and size are copied, while the `image_id`s stay different, so the refusal
         // comes from the repeated path and size rather than a repeated id.
         d["images"][1]["path"] = d["images"][0]["path"];
         d["images"][1]["width"] = d["images"][0]["width"];
         d["images"][1]["height"] = d["images"][0]["height"];
       },
       "have the same path"},
      {"an unknown image in a transition",
       [&](nlohmann::json& d) { transition_from_mouse(d)["to_id"] = "art/ghost.svg@1x1"; },
       "names the image \"art/ghost.svg@1x1\", which is not among the images"},
      {"a weight over the limit", [&](nlohmann::json& d) { transition_from_mouse(d)["weight"] = 1000000001; },
       "has the weight 1000000001, above the limit 1000000000"},
      {"a kind in another case", [&](nlohmann::json& d) { transition_from_mouse(d)["kind"] = "Finite"; },
       "has the kind \"Finite\"; the only kind is \"finite\""},
      {"a disabled transition", [&](nlohmann::json& d) { transition_from_mouse(d)["enabled"] = false; },
       "is not enabled"},
      {"a repeated transition", [](nlohmann::json& d) { d["transitions"].push_back(d["transitions"][0]); },
       "repeats transition 0"},
      {"a wrong status", [](nlohmann::json& d) { d["analysis"]["status"] = "partial"; },
       "the analysis's status is \"partial\", not \"complete\""},
      {"a count that disagrees", [](nlohmann::json& d) { d["analysis"]["transition_count"] = 1; },
       "the analysis's transition_count is 1"},
      {"another weight scale", [](nlohmann::json& d) { d["analysis"]["weight_scale"] = 1000; },
       "the analysis's weight_scale is 1000"},
      {"messages", [](nlohmann::json& d) { d["analysis"]["messages"].push_back("two rejected"); },
       "the analysis has messages"},
  };
  // Each case starts from a freshly written document, so damage from one case never carries into
  // the next.
  for (const BrokenFile& c : cases) {
    nlohmann::json document = nlohmann::json::parse(hot_render_json(fixture));
    c.damage(document);
    const std::string refused = refusal(document.dump());
    ASSERT_FALSE(refused.empty()) << c.name;
    // Matches a substring, so the refusal can add context such as which image or transition it
    // means.
    EXPECT_NE(refused.find(c.message), std::string::npos) << c.name << ": " << refused;
  }
  // An empty text, a truncated object, a JSON array and bytes that are not UTF-8 all fail at the
  // reading stage.
  for (const char* text : {"", "{", "[1, 2]", "\xff\xfe{}"}) {
    const auto read = parse_hot_render_json(text);
    ASSERT_FALSE(read) << text;
  }
  EXPECT_EQ(parse_hot_render_json("{").error(), "not JSON (or not UTF-8)");
}

// --- in the game ------------------------------------------------------------

std::vector<HotRenderImage> sorted_by_id(std::vector<HotRenderImage> images) {
  // Takes the images by value and returns a sorted copy. Comparing it with the studied metadata
  // relies on `studied_metadata` listing images in `image_id` order.
  std::sort(images.begin(), images.end(),
            [](const HotRenderImage& a, const HotRenderImage& b) { return a.image_id < b.image_id; });
  return images;
}

VexlorHotRenderAtlasPolicy policy_for(const Game& game, const std::string& path, int32_t width, int32_t height) {
  // The policy starts zeroed, so `present` reads 0 unless the module fills it in.
  VexlorHotRenderAtlasPolicy policy{};
  // The path goes in as a pointer and length, not as a terminated string. The call is expected to
  // return no error text, even when no policy exists.
  EXPECT_EQ(game.api().hot_render_atlas_policy(path.data(), path.size(), width, height, &policy), nullptr);
  return policy;
}

TEST(HotRenderInstall, TheModuleHoldsWhatWasInstalledAndGivesPoliciesOnlyToGroups) {
  Game game;
  const HotRenderMetadata metadata = studied_metadata(studied_fixture());
  ASSERT_TRUE(install_hot_render_metadata(game.host().entries, metadata));
  const HotRenderMetadata installed = installed_hot_render_metadata(game.host().entries);
  // The module may hold images in another order, so they are compared after sorting by id.
  EXPECT_EQ(sorted_by_id(installed.images), metadata.images);
  EXPECT_EQ(installed.transitions, metadata.transitions);
  EXPECT_EQ(installed.analysis, metadata.analysis);

  // A path written with a backslash finds the image studied under a forward slash.
  const VexlorHotRenderAtlasPolicy mouse = policy_for(game, "art\\mouse.svg", 64, 64);
  EXPECT_EQ(mouse.present, 1);
  EXPECT_EQ(mouse.group_id, group_id_of(image_named(metadata, "art/mouse.svg@64x64").group));
  EXPECT_EQ(mouse.group_param_a, 256u);
  // Policies are matched on the exact size; one pixel more finds nothing.
  EXPECT_EQ(policy_for(game, "art/mouse.svg", 64, 65).present, 0) << "another size";
  EXPECT_EQ(policy_for(game, "art/logo.svg", 420, 110).present, 0) << "no group";
  // The pattern's group of one gets no policy, which matches `group_count` 1 in the study.
  EXPECT_EQ(policy_for(game, "art/pattern.svg", 128, 128).present, 0) << "a group of one";
}

struct SpriteOnPage {
  int32_t handle;
  VexlorSpriteDescriptionV1 description;
};

SpriteOnPage sprite_of(const Game& game, int32_t sprite_ref_key) {
  // `i32` reads the sprite handle stored in the game state under the key.
  SpriteOnPage sprite{game.i32(sprite_ref_key), {}};
  // `sprite_describe` must answer 1 for a handle the game has loaded.
  EXPECT_EQ(game.host().runtime.sprite_describe(sprite.handle, &sprite.description, nullptr, 0), 1);
  return sprite;
}

VexlorAtlasDrawingStatsV1 drawing_stats(const Game& game) {
  VexlorAtlasDrawingStatsV1 stats{};
  EXPECT_EQ(game.host().runtime.atlas_drawing_stats(&stats), 1);
  return stats;
}

// The metadata shipped with the game puts the sprites it draws on small
// pages of their groups; the rest stay in the default group, whose page is
// then never drawn from and so never made into a texture.
TEST(HotRenderInstall, TheShippedMetadataPutsTheGamesDrawnSpritesOnTheirGroupPages) {
  const auto shipped = read_hot_render_file(QUILLFEN_BIN_DIR "/assets/hot-render-metadata.json");
  ASSERT_TRUE(shipped) << shipped.error();
  Game game;
  ASSERT_TRUE(install_hot_render_metadata(game.host().entries, *shipped));
  // The game runs to the play phase and then ten frames, so the play sprites are loaded and have
  // been drawn.
  ASSERT_TRUE(game.run_until_phase(in_process_game::phase_play));
  game.frames(10);
  // All four play sprites are expected in the cheese's group, so the shipped file must put them in
  // one group.
  const std::string group = image_named(*shipped, "assets/canonical/cheese-goal.svg@64x64").group;
  for (const int32_t key : {render::mouse_idle_frame_0::sprite_ref, render::mouse_scurry_frame_0::sprite_ref,
                            render::mouse_scurry_frame_1::sprite_ref, render::cheese_goal::sprite_ref}) {
    const SpriteOnPage sprite = sprite_of(game, key);
    EXPECT_EQ(sprite.description.group_id, group_id_of(group)) << sprite.handle;
    EXPECT_EQ(sprite.description.page_flags, VEXLOR_ATLAS_PAGE_REARRANGEABLE) << sprite.handle;
  }
  const SpriteOnPage background = sprite_of(game, render::general_background::sprite_ref);
  EXPECT_EQ(background.description.group_id, 0u) << "never drawn: in no group";
  const VexlorAtlasDrawingStatsV1 stats = drawing_stats(game);
  // Only one page is drawn from, the play group's page.
  EXPECT_EQ(stats.pages_touched, 1u);
  // The 2 MiB bound (2 << 20 bytes) holds only if the default group's large page is never made
  // into a texture.
  EXPECT_LE(stats.texture_bytes, uint64_t{2} << 20) << "only the small group pages are drawn from";
}

// Pages of 192 x 192 take four of the 68 x 68 places: the fifth play sprite
// loaded, the cheese, opens a second page, so the mouse and the cheese are
// drawn from two pages until the bridge moves them together.
HotRenderMetadata play_sprites_on_small_pages() {
  HotRenderMetadata metadata;
  for (const char* name : {"mouse-idle-frame-0", "mouse-idle-frame-1", "mouse-scurry-frame-0", "mouse-scurry-frame-1",
                           "cheese-goal"}) {
    HotRenderImage image;
    // Every image is enabled and allowed in the atlas. Without both flags the module would not
    // place it on a group page.
    image.enabled = image.atlas_enabled = true;
    image.path = std::string("assets/canonical/") + name + ".svg";
    image.image_id = image.path + "@64x64";
    image.width = image.height = 64;
    image.count = 100;
    image.group = "play";
    image.group_count = 5;
    // A 192 side fits two 68-wide places across (136) but not three (204), so each page holds 2 x
    // 2 = 4 sprites.
    image.group_param_a = image.group_param_b = 192;
    metadata.images.push_back(image);
  }
  // The metadata has no transitions, so the analysis records a count of 0 to stay consistent.
  metadata.analysis = complete_analysis(0);
  return metadata;
}

TEST(NativeAtlasBridge, StagesAndCommitsAPlanThatGathersTheMouseAndTheCheeseOntoOnePage) {
  Game game;
  ASSERT_TRUE(install_hot_render_metadata(game.host().entries, play_sprites_on_small_pages()));
  // The commit count is taken before play begins, so only plans committed during this run are
  // counted.
  const uint64_t committed_before = drawing_stats(game).plans_committed;
  ASSERT_TRUE(game.run_until_phase(in_process_game::phase_play));
  game.frame();
  const SpriteOnPage mouse = sprite_of(game, render::mouse_idle_frame_0::sprite_ref);
  const SpriteOnPage cheese = sprite_of(game, render::cheese_goal::sprite_ref);
  // Unless the loading order splits mouse and cheese across pages, there is nothing for the bridge
  // to gather and the test would prove nothing.
  ASSERT_NE(mouse.description.page_index, cheese.description.page_index) << "the fixture needs a plan";
  EXPECT_EQ(drawing_stats(game).pages_touched, 2u);

  // The bridge looks at the atlas every 64 frames.
  ASSERT_TRUE(game.run_until([&] { return drawing_stats(game).plans_committed > committed_before; }, 200));
  const VexlorAtlasDrawingStatsV1 stats = drawing_stats(game);
  EXPECT_GT(stats.plans_staged, 0u);
  // One more frame lets the sprites be drawn from their new places before they are described
  // again.
  game.frame();
  EXPECT_EQ(sprite_of(game, render::mouse_idle_frame_0::sprite_ref).description.page_index,
            sprite_of(game, render::cheese_goal::sprite_ref).description.page_index);
  EXPECT_EQ(drawing_stats(game).pages_touched, 1u);
}

}  // namespace
