/*
 * Converts hot-render metadata between three forms: the JSON file the runner reads and writes, the
 * in-memory HotRenderMetadata, and the module's host-table records, which borrow its strings.
 * Reading parses the document, checks its format and version, and then fills images, transitions
 * and analysis through FieldReader, which keeps only the first problem it finds. Installing builds
 * MetadataRecords over the metadata, has the module check them, and then builds them again for the
 * module to replace its store. A visitor copies the module's current store back into owned
 * strings. The plan report has the module group the images and pack them on pages, printing each
 * plan through callbacks into a PlanText.
 */
#include "hot_render_metadata.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "file_io.hpp"

namespace quillfen_host {

namespace {

using nlohmann::json;

// Quotes a text as JSON for error messages. Invalid UTF-8 is replaced instead of throwing, so a
// garbled format string still produces a message.
std::string json_quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- JSON -------------------------------------------------------------------

json image_json(const HotRenderImage& image) {
  // The keys match those read_image requires, so every file written here reads back.
  return json{{"image_id", image.image_id},
              {"path", image.path},
              {"width", image.width},
              {"height", image.height},
              {"count", image.count},
              {"enabled", image.enabled},
              {"atlas_enabled", image.atlas_enabled},
              {"group", image.group},
              {"subgroup", image.subgroup},
              {"group_count", image.group_count},
              {"group_value", image.group_value},
              {"group_param_a", image.group_param_a},
              {"group_param_b", image.group_param_b},
              {"extra_value", image.extra_value}};
}

json transition_json(const HotRenderTransition& transition) {
  json record{{"from_id", transition.from_id}, {"to_id", transition.to_id}, {"weight", transition.weight},
              {"kind", transition.kind},       {"enabled", transition.enabled}, {"notes", transition.notes}};
  // The label is written only when present; optional_text turns its absence back into no label on
  // reading.
  if (transition.label) record["label"] = *transition.label;
  return record;
}

json analysis_json(const HotRenderAnalysis& a) {
  return json{{"status", a.status},
              {"messages", a.messages},
              {"analysis_version", a.analysis_version},
              {"accepted_count", a.accepted_count},
              {"completed", a.completed},
              {"rejected_count", a.rejected_count},
              {"weight_scale", a.weight_scale},
              {"transition_count", a.transition_count},
              {"transition_limit", a.transition_limit}};
}

// Reads the fields of one JSON object; the first missing or mistyped field
// is kept as the problem, named with the object it belongs to.
class FieldReader {
 public:
  // A non-object sets the problem at once, so every later read returns without looking into
  // object_.
  FieldReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) problem_ = where_ + " is not an object";
  }

  void text(const char* name, std::string& out) {
    if (const json* value = field(name, "a string", &json::is_string)) out = value->get<std::string>();
  }
  // An absent field leaves out unset and is not a problem. A present field of the wrong type is
  // reported through text.
  void optional_text(const char* name, std::optional<std::string>& out) {
    if (problem_.empty() && object_.contains(name)) {
      out.emplace();
      text(name, *out);
    }
  }
  void flag(const char* name, bool& out) {
    if (const json* value = field(name, "true or false", &json::is_boolean)) out = value->get<bool>();
  }
  template <typename Unsigned>
  void number(const char* name, Unsigned& out) {
    // is_number_unsigned holds only for non-negative integers, so a value of -1 or 2.5 is reported
    // as not a whole number from 0.
    const json* value = field(name, "a whole number from 0", &json::is_number_unsigned);
    if (value == nullptr) return;
    const uint64_t n = value->get<uint64_t>();
    // Values above the target type's maximum are refused rather than truncated: for a uint32_t
    // field, 4294967296 is reported as above 4294967295.
    if (n > std::numeric_limits<Unsigned>::max()) {
      problem_ = where_ + ": " + name + " is " + std::to_string(n) + ", above " +
                 std::to_string(std::numeric_limits<Unsigned>::max());
      return;
    }
    out = static_cast<Unsigned>(n);
  }
  void texts(const char* name, std::vector<std::string>& out) {
    const json* value = field(name, "a list of strings", &json::is_array);
    if (value == nullptr) return;
    for (const json& item : *value) {
      if (!item.is_string()) {
        problem_ = where_ + ": " + name + " must hold only strings";
        return;
      }
      out.push_back(item.get<std::string>());
    }
  }
  const json* list(const char* name) { return field(name, "a list", &json::is_array); }
  const std::string& problem() const { return problem_; }

 private:
  // Every typed read passes through here. Once a problem is kept, all later reads are skipped, so
  // the message names only the first bad field.
  const json* field(const char* name, const char* kind, bool (json::*is)() const noexcept) {
    if (!problem_.empty()) return nullptr;
    const auto found = object_.find(name);
    if (found == object_.end()) {
      problem_ = where_ + " has no " + name;
      return nullptr;
    }
    // is points at a json member test such as is_string, which is called on the value found.
    if (!((*found).*is)()) {
      problem_ = where_ + ": " + name + " must be " + kind;
      return nullptr;
    }
    return &*found;
  }

  const json& object_;
  std::string where_;
  std::string problem_;
};

// Fields are read in a fixed order, and only the first problem comes back, for example "image 3
// has no path", with the image's index in the list.
std::string read_image(const json& record, size_t index, HotRenderImage& image) {
  FieldReader r(record, "image " + std::to_string(index));
  r.text("image_id", image.image_id);
  r.text("path", image.path);
  r.number("width", image.width);
  r.number("height", image.height);
  r.number("count", image.count);
  r.flag("enabled", image.enabled);
  r.flag("atlas_enabled", image.atlas_enabled);
  r.text("group", image.group);
  r.text("subgroup", image.subgroup);
  r.number("group_count", image.group_count);
  r.number("group_value", image.group_value);
  r.number("group_param_a", image.group_param_a);
  r.number("group_param_b", image.group_param_b);
  r.number("extra_value", image.extra_value);
  return r.problem();
}

std::string read_transition(const json& record, size_t index, HotRenderTransition& transition) {
  FieldReader r(record, "transition " + std::to_string(index));
  r.text("from_id", transition.from_id);
  r.text("to_id", transition.to_id);
  r.number("weight", transition.weight);
  r.text("kind", transition.kind);
  r.flag("enabled", transition.enabled);
  r.texts("notes", transition.notes);
  r.optional_text("label", transition.label);
  return r.problem();
}

std::string read_analysis(const json& record, HotRenderAnalysis& a) {
  FieldReader r(record, "the analysis");
  r.text("status", a.status);
  r.texts("messages", a.messages);
  r.number("analysis_version", a.analysis_version);
  r.number("accepted_count", a.accepted_count);
  r.flag("completed", a.completed);
  r.number("rejected_count", a.rejected_count);
  r.number("weight_scale", a.weight_scale);
  r.number("transition_count", a.transition_count);
  r.number("transition_limit", a.transition_limit);
  return r.problem();
}

// The format is checked before the version, and the version before any other field, so a file of
// another kind or version reports that instead of a missing field.
std::string read_document(const json& document, HotRenderMetadata& metadata) {
  FieldReader r(document, "the document");
  std::string format;
  r.text("format", format);
  if (!r.problem().empty()) return r.problem();
  if (format != hot_render_format)
    return "its format is " + json_quoted(format) + ", not " + json_quoted(hot_render_format);
  int64_t version = 0;
  const auto found = document.find("version");
  // The version is read outside FieldReader and accepts any integer, signed or not, so a negative
  // version is reported by its value in the mismatch message.
  if (found == document.end() || !found->is_number_integer()) return "it has no version number";
  version = found->get<int64_t>();
  if (version != hot_render_format_version)
    return "its version is " + std::to_string(version) + "; this quillfen reads version " +
           std::to_string(hot_render_format_version);
  uint64_t frames = 0;
  r.number("frames_studied", frames);
  // The count is clamped to fit the signed field: 18446744073709551615 frames reads as
  // 9223372036854775807.
  metadata.frames_studied = static_cast<int64_t>(std::min<uint64_t>(frames, INT64_MAX));
  const json* images = r.list("images");
  const json* transitions = r.list("transitions");
  // Both lists are checked before either is walked, so neither pointer is dereferenced when it is
  // null.
  if (!r.problem().empty()) return r.problem();
  for (size_t i = 0; i < images->size(); ++i) {
    // Each record is appended before it is read, so on a problem the last entry is only partly
    // filled. The caller gets only the problem, never this metadata.
    metadata.images.emplace_back();
    if (std::string problem = read_image((*images)[i], i, metadata.images.back()); !problem.empty()) return problem;
  }
  for (size_t i = 0; i < transitions->size(); ++i) {
    metadata.transitions.emplace_back();
    if (std::string problem = read_transition((*transitions)[i], i, metadata.transitions.back()); !problem.empty())
      return problem;
  }
  // The analysis is looked up directly because FieldReader has no object reader; read_analysis
  // then reports its own fields as belonging to the analysis.
  const auto analysis = document.find("analysis");
  if (analysis == document.end()) return "the document has no analysis";
  return read_analysis(*analysis, metadata.analysis);
}

// ---- the host table's records ----------------------------------------------

VexlorText view(const std::string& text) { return VexlorText{text.data(), text.size()}; }
// A null data pointer gives an empty string, so text fields the module leaves empty are copied
// without reading through null.
std::string owned(VexlorText text) { return text.data == nullptr ? std::string() : std::string(text.data, text.len); }

// The fields follow the host table's record order. The texts are views into image, so image must
// outlive the record.
VexlorHotRenderImage image_record(const HotRenderImage& image) {
  return VexlorHotRenderImage{image.enabled ? 1 : 0,  image.count,         view(image.image_id), view(image.path),
                              view(image.group),      view(image.subgroup), image.extra_value,    image.group_value,
                              image.width,            image.height,         image.group_count,    image.group_param_a,
                              image.group_param_b,    image.atlas_enabled ? 1 : 0};
}

HotRenderImage image_of(const VexlorHotRenderImage& r) {
  return HotRenderImage{r.enabled != 0,   r.count,         owned(r.image_id), owned(r.path),          owned(r.group),
                        owned(r.subgroup), r.extra_value,  r.group_value,     r.width,                r.height,
                        r.group_count,     r.group_param_a, r.group_param_b,  r.atlas_enabled != 0};
}

std::vector<std::string> owned_list(const VexlorText* texts, size_t count) {
  std::vector<std::string> list;
  for (size_t i = 0; i < count; ++i) list.push_back(owned(texts[i]));
  return list;
}

std::vector<VexlorText> views(const std::vector<std::string>& texts) {
  std::vector<VexlorText> list;
  for (const std::string& text : texts) list.push_back(view(text));
  return list;
}

// The metadata as the host table's records, viewing the metadata's texts.
struct MetadataRecords {
  // Every VexlorText here points into metadata's strings, and every transition record points into
  // notes[i] and every analysis record into messages. The metadata must therefore outlive the
  // records, and the deleted copy constructor keeps the records from being copied or moved.
  explicit MetadataRecords(const HotRenderMetadata& metadata) : messages(views(metadata.analysis.messages)) {
    for (const HotRenderImage& image : metadata.images) images.push_back(image_record(image));
    for (const HotRenderTransition& t : metadata.transitions) notes.push_back(views(t.notes));
    for (size_t i = 0; i < metadata.transitions.size(); ++i) {
      const HotRenderTransition& t = metadata.transitions[i];
      transitions.push_back(VexlorHotRenderTransition{
          t.enabled ? 1 : 0, t.weight, view(t.from_id), view(t.to_id), view(t.kind), notes[i].data(), notes[i].size(),
          t.label ? 1 : 0, t.label ? view(*t.label) : VexlorText{nullptr, 0}});
    }
    const HotRenderAnalysis& a = metadata.analysis;
    // messages is filled by the member initializer before this body runs, so the analysis record
    // can point into it.
    analysis = VexlorHotRenderTransitionAnalysis{
        view(a.status),      messages.data(),  messages.size(),    a.analysis_version, a.accepted_count,
        a.completed ? 1 : 0, a.rejected_count, a.weight_scale,     a.transition_count, a.transition_limit};
  }
  MetadataRecords(const MetadataRecords&) = delete;

  std::vector<VexlorHotRenderImage> images;
  std::vector<std::vector<VexlorText>> notes;
  std::vector<VexlorHotRenderTransition> transitions;
  std::vector<VexlorText> messages;
  VexlorHotRenderTransitionAnalysis analysis{};
};

// Collects one plan's printed lines. It is the context pointer that the print callbacks cast back.
struct PlanText {
  std::string out;
};

void print_loads(std::string& out, const VexlorHotRenderLoad* loads, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char size[32];
    std::snprintf(size, sizeof size, " %ux%u\n", loads[i].width, loads[i].height);
    out += "    " + owned(loads[i].path) + size;
  }
}

// The module calls this for each group. It prints a heading with the group's key and image count
// (singular for one), then one line per load with its path and size.
void print_group(void* context, VexlorText key, const VexlorHotRenderLoad* loads, size_t count) {
  std::string& out = static_cast<PlanText*>(context)->out;
  out += "  " + owned(key) + ": " + std::to_string(count) + (count == 1 ? " image\n" : " images\n");
  print_loads(out, loads, count);
}

void print_singles(void* context, const VexlorHotRenderLoad* loads, size_t count) {
  std::string& out = static_cast<PlanText*>(context)->out;
  out += "  on no shared page: " + std::to_string(count) + (count == 1 ? " image\n" : " images\n");
  print_loads(out, loads, count);
}

}  // namespace

// Marks the analysis as complete, with the given count as both the accepted and the transition
// count and no rejections. The count is narrowed to the record's 32 bits.
HotRenderAnalysis complete_analysis(size_t transition_count) {
  const auto count = static_cast<uint32_t>(transition_count);
  return HotRenderAnalysis{hot_render_complete,     {},    hot_render_analysis_version,
                           count,                   true,  0,
                           hot_render_weight_scale, count, static_cast<uint32_t>(hot_render_transition_limit)};
}

// Both lists are always arrays, even when empty, so the list checks in read_document pass on a
// written file that has no images.
std::string hot_render_json(const HotRenderMetadata& metadata) {
  json images = json::array();
  for (const HotRenderImage& image : metadata.images) images.push_back(image_json(image));
  json transitions = json::array();
  for (const HotRenderTransition& transition : metadata.transitions) transitions.push_back(transition_json(transition));
  const json document{{"format", hot_render_format},
                      {"version", hot_render_format_version},
                      {"frames_studied", metadata.frames_studied},
                      {"images", images},
                      {"transitions", transitions},
                      {"analysis", analysis_json(metadata.analysis)}};
  // An indent of 1 puts each field on its own line. The replace handler keeps invalid UTF-8 in a
  // path from throwing during the write.
  return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

vexlor::Result<HotRenderMetadata> parse_hot_render_json(const std::string& text) {
  // With no callback and exceptions off, bad input gives a discarded value instead of a throw.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return vexlor::error("not JSON (or not UTF-8)");
  HotRenderMetadata metadata;
  if (std::string problem = read_document(document, metadata); !problem.empty()) return vexlor::error(problem);
  return metadata;
}

vexlor::Result<HotRenderMetadata> read_hot_render_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  // The bytes are taken as text unchanged; the parse refuses anything that is not valid JSON.
  auto metadata = parse_hot_render_json(std::string(bytes->begin(), bytes->end()));
  if (!metadata) return vexlor::error("hot-render metadata " + path + ": " + metadata.error());
  return metadata;
}

vexlor::Status write_hot_render_file(const std::string& path, const HotRenderMetadata& metadata) {
  const std::string text = hot_render_json(metadata);
  // write_file_atomically takes bytes, so the text is viewed as uint8_t without a copy.
  return write_file_atomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> hot_render_problem(const ModuleEntries& entries, const HotRenderMetadata& metadata) {
  // The records borrow metadata's strings and live only for this call. A non-null return from the
  // module is its reason for refusing.
  const MetadataRecords records(metadata);
  if (const char* problem = entries.api->check_hot_render_metadata_v4(
          VEXLOR_HOT_RENDER_METADATA_VERSION, records.images.data(), records.images.size(), records.transitions.data(),
          records.transitions.size(), &records.analysis))
    return problem;
  return std::nullopt;
}

// The module checks the metadata before it is asked to replace its store. A problem from either
// step comes back as the error, with the refusal of the replace step marked as such.
vexlor::Status install_hot_render_metadata(const ModuleEntries& entries, const HotRenderMetadata& metadata) {
  if (auto problem = hot_render_problem(entries, metadata)) return vexlor::error(*problem);
  const MetadataRecords records(metadata);
  if (const char* failure = entries.api->replace_hot_render_metadata_v4(
          VEXLOR_HOT_RENDER_METADATA_VERSION, records.images.data(), records.images.size(), records.transitions.data(),
          records.transitions.size(), &records.analysis))
    return vexlor::error(std::string("the module refused the hot-render metadata: ") + failure);
  return {};
}

// The module walks its store through the visitor's callbacks. Each callback copies the borrowed
// texts into owned strings through owned and owned_list, so the result holds no pointers into the
// module.
HotRenderMetadata installed_hot_render_metadata(const ModuleEntries& entries) {
  HotRenderMetadata metadata;
  VexlorHotRenderVisitor visitor{};
  visitor.context = &metadata;
  visitor.image = [](void* context, const VexlorHotRenderImage* image) {
    static_cast<HotRenderMetadata*>(context)->images.push_back(image_of(*image));
  };
  visitor.transition = [](void* context, const VexlorHotRenderTransition* t) {
    std::optional<std::string> label;
    if (t->has_label != 0) label = owned(t->label);
    static_cast<HotRenderMetadata*>(context)->transitions.push_back(
        HotRenderTransition{t->enabled != 0, t->weight, owned(t->from_id), owned(t->to_id), owned(t->kind),
                            owned_list(t->notes, t->note_count), label});
  };
  visitor.analysis = [](void* context, const VexlorHotRenderTransitionAnalysis* a) {
    static_cast<HotRenderMetadata*>(context)->analysis =
        HotRenderAnalysis{owned(a->status),  owned_list(a->messages, a->message_count),
                          a->analysis_version, a->accepted_count,
                          a->completed != 0, a->rejected_count,
                          a->weight_scale,   a->transition_count,
                          a->transition_limit};
  };
  entries.api->snapshot_hot_render_runtime_metadata(&visitor);
  return metadata;
}

std::string hot_render_plan_report(const ModuleEntries& entries, const HotRenderMetadata& metadata,
                                   uint32_t page_size) {
  std::vector<VexlorHotRenderImage> images;
  std::vector<VexlorHotRenderRealizedImage> realized;
  for (const HotRenderImage& image : metadata.images) {
    images.push_back(image_record(image));
    // The graphics runtime loads every sprite at the size it is asked for.
    realized.push_back(VexlorHotRenderRealizedImage{images.back(), image.width, image.height});
  }
  PlanText groups;
  // Each plan prints into its own PlanText, which keeps the group listing and the page listing
  // apart.
  const VexlorHotRenderLoadVisitor group_visitor{&groups, print_group, print_singles};
  PlanText pages;
  const VexlorHotRenderLoadVisitor page_visitor{&pages, print_group, print_singles};
  const char* failure = entries.api->plan_hot_render_groups(images.data(), images.size(), &group_visitor);
  // The page plan runs only when the group plan succeeded, so failure holds the first step that
  // failed. The same page size is passed three times.
  if (failure == nullptr)
    failure = entries.api->plan_realized_hot_render_loads(realized.data(), realized.size(), page_size, page_size,
                                                          page_size, &page_visitor);
  // On failure neither listing is returned, not even what the group plan printed before the page
  // plan failed.
  if (failure != nullptr) return std::string("the module could not plan: ") + failure + "\n";
  const std::string page = std::to_string(page_size) + "x" + std::to_string(page_size);
  // A group plan that printed nothing is shown as none; the page listing is used exactly as it was
  // printed.
  return "atlas groups (images drawn together):\n" + (groups.out.empty() ? "  none\n" : groups.out) +
         "loads on " + page + " atlas pages (4 pixels of border to spare):\n" + pages.out;
}

}  // namespace quillfen_host
