/*
 * Finds, opens and checks the graphics runtime shared library, then fills the two function tables
 * from its exported symbols. runtime_library_candidate_paths supplies the candidate paths, and
 * first_loadable_candidate tries each existing one with a loader until one succeeds. Every loader
 * first passes open_checked_runtime, which checks the ABI version. VexlorGraphicsApi::load also
 * requires the build fingerprint and release id to match the compiled ones before EntryResolver
 * fills its table. The assets table is loaded once per process and its library is never closed,
 * while the host table owns its Library; the embedded graphics host is a per-thread record.
 */
#include "graphics_runtime.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "per_thread.hpp"
#include "text.hpp"
#include "vexlor_build_identity.h"

namespace vexlor {

namespace {

namespace fs = std::filesystem;
using dynamic_library::Library;

// Both file names are tried, in this order, at every location that takes a file name.
constexpr std::array<std::string_view, 2> runtime_file_names = {VEXLOR_GRAPHICS_RUNTIME_FILE_NAME,
                                                                VEXLOR_GRAPHICS_RUNTIME_ALT_FILE_NAME};
// How many directories are searched for a build tree, starting at the executable's own and walking
// up; the walk also stops early at the root.
constexpr int executable_directory_levels = 6;

constexpr std::string_view graphics_not_found_message =
    "failed to load vexlor_graphics runtime library (set VEXLOR_RUNTIME_LIBRARY_PATH or build runtime)";
constexpr std::string_view assets_not_found_message = "failed to load vexlor_graphics runtime library for asset calls";

// The same six characters as the C locale's isspace, tested without consulting the locale.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Strips leading and trailing whitespace by narrowing the view, so the result points into the
// caller's storage; " ab\n" gives "ab", and an all-whitespace text gives an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII hex digits in either case, as build fingerprints use them.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool contains_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// A path holding a NUL would be cut short by the system calls, so it names
// no entry here; opening it reports the NUL.
bool entry_exists(std::string_view path) {
  if (contains_nul(path)) return false;
  std::error_code failure;
  // symlink_status does not follow a final symbolic link, so a dangling link still counts as
  // existing; with the error_code overload a failure reads as "does not exist" instead of
  // throwing.
  return fs::exists(fs::symlink_status(fs::path(path), failure));
}

// Resolves symbolic links and dot segments when the file exists; any failure, or an embedded NUL,
// returns the text unchanged so that loading reports its own error.
std::string canonical_or_unchanged(std::string_view path) {
  if (contains_nul(path)) return std::string(path);
  std::error_code failure;
  const fs::path canonical = fs::canonical(fs::path(path), failure);
  return failure ? std::string(path) : canonical.string();
}

// The common start of every mismatch message; utf8_lossy keeps a path with invalid bytes
// printable.
std::string incompatible_prefix(std::string_view path) {
  return "incompatible vexlor graphics runtime " + utf8_lossy(path) + ": ";
}

// Reads both variables in this order; each one that is set contributes its value as given, even if
// empty, and unset ones are skipped.
std::vector<std::string> environment_candidates() {
  std::vector<std::string> paths;
  for (const char* name : {"VEXLOR_RUNTIME_LIBRARY_PATH", "VEXLOR_RUNTIME_DLL_PATH"}) {
    if (const char* value = std::getenv(name)) paths.emplace_back(value);
  }
  return paths;
}

// /proc/self/exe names the running executable on Linux; without it, or on any error, there is no
// executable directory and only the environment and fallback candidates are used.
std::optional<fs::path> executable_directory() {
  std::error_code failure;
  const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
  if (failure || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

// base/runtime/build/bin/{,Release/,Debug/}<name> for each file name.
std::vector<std::string> build_tree_candidates(const fs::path& base) {
  const fs::path bin = base / "runtime" / "build" / "bin";
  std::vector<std::string> paths;
  // Yields six paths, three per file name, all under the same bin directory, whether or not they
  // exist.
  for (std::string_view name : runtime_file_names) {
    paths.push_back((bin / name).string());
    paths.push_back((bin / "Release" / name).string());
    paths.push_back((bin / "Debug" / name).string());
  }
  return paths;
}

void append(std::vector<std::string>& paths, const std::vector<std::string>& more) {
  paths.insert(paths.end(), more.begin(), more.end());
}

// Resolves table entries in order; the first required symbol that fails
// ends resolution with its message, an optional one that fails stays null.
class EntryResolver {
 public:
  // Holds a reference, so the library must outlive the resolver.
  explicit EntryResolver(const Library& library) : library_(library) {}

  template <class Entry>
  void resolve(Entry& entry, std::string_view name, bool required) {
    // After the first required failure every later entry is left untouched, so the first error is
    // the one kept.
    if (!outcome_) return;
    auto address = library_.symbol_address(name);
    if (address) {
      // The field's declared pointer type gives the call signature the table will use.
      entry = reinterpret_cast<Entry>(*address);
    } else if (required) {
      // A missing optional entry keeps its null default, which the call helpers treat as absent.
      outcome_ = error(address.error());
    }
  }

  const Status& outcome() const { return outcome_; }

 private:
  const Library& library_;
  Status outcome_;
};

// Expands once per entry of a table list: an entry named x is looked up as the symbol vexlor_x,
// and the list's need column decides whether its absence fails the load.
#define RESOLVE_TABLE_ENTRY(name, result, parameters, need) \
  resolver.resolve(api.name, "vexlor_" #name, need == VEXLOR_ENTRY_REQUIRED);

void resolve_graphics_entries(EntryResolver& resolver, VexlorGraphicsApi& api) {
  VEXLOR_GRAPHICS_API_ENTRIES(RESOLVE_TABLE_ENTRY)
}

void resolve_assets_entries(EntryResolver& resolver, VexlorGraphicsAssetsApi& api) {
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(RESOLVE_TABLE_ENTRY)
}

#undef RESOLVE_TABLE_ENTRY

// Tries every existing candidate in order; the first success wins, a
// failure replaces any earlier one.
template <class Api, class Attempt>
Result<Api> first_loadable_candidate(Attempt attempt, std::string_view nothing_found_message) {
  std::optional<std::string> last_failure;
  // The candidate list is rebuilt on each call, so a changed environment takes effect on the next
  // load.
  for (const std::string& candidate : runtime_library_candidate_paths()) {
    // Missing files are skipped silently; only files that exist but fail to load contribute to the
    // error.
    if (!entry_exists(candidate)) continue;
    Result<Api> loaded = attempt(candidate);
    if (loaded) return loaded;
    last_failure = loaded.error();
  }
  // With no existing candidate the caller's fixed message is returned; otherwise it is the error
  // from the last candidate attempted.
  return error(last_failure.value_or(std::string(nothing_found_message)));
}

// Opens the library at the path as given and checks its ABI version.
Result<Library> open_checked_runtime(std::string_view path) {
  auto library = Library::load(path);
  if (!library) return library;
  // The ABI check runs before any other symbol is used, so a mismatched runtime fails with the two
  // version numbers rather than with some missing symbol.
  if (auto abi = verify_graphics_runtime_abi(*library, path); !abi) return error(abi.error());
  return library;
}

Result<VexlorGraphicsAssetsApi> load_assets_api_from(std::string_view path) {
  auto library = open_checked_runtime(path);
  if (!library) return error(library.error());
  VexlorGraphicsAssetsApi api;
  EntryResolver resolver(*library);
  resolve_assets_entries(resolver, api);
  if (!resolver.outcome()) return error(resolver.outcome().error());
  // The table's pointers lead into this library, so its handle is released instead of closed when
  // `library` is destroyed, and the library stays mapped for the rest of the process.
  library->release();
  return api;
}

// The record of each thread that installed one; the others have none.
PerThread<EmbeddedGraphicsHost>& embedded_graphics_hosts() {
  // A function-local static is built on first use, whatever the order of static initialisation
  // across files.
  static PerThread<EmbeddedGraphicsHost> EMBEDDED_GRAPHICS_HOST;
  return EMBEDDED_GRAPHICS_HOST;
}

}  // namespace

// For an executable in /opt/app/bin the order is its own directory's two file names, the
// environment paths, and build trees under /opt/app/bin, /opt/app, /opt and /, where the walk
// stops at the root. The two bare file names come next and finally the source-tree build paths
// that exist. No duplicates are removed, so a path may be tried more than once.
std::vector<std::string> runtime_library_candidate_paths() {
  const std::vector<std::string> environment = environment_candidates();
  std::vector<std::string> paths;
  if (const auto directory = executable_directory()) {
    for (std::string_view name : runtime_file_names) paths.push_back((*directory / name).string());
    append(paths, environment);
    fs::path level = *directory;
    for (int depth = 0; depth < executable_directory_levels; ++depth) {
      append(paths, build_tree_candidates(level));
      if (!level.has_relative_path()) break;  // the root has no parent
      level = level.parent_path();
    }
  } else {
    append(paths, environment);
  }
  // Bare names are passed through unchanged; entry_exists tests them against the current
  // directory.
  for (std::string_view name : runtime_file_names) paths.emplace_back(name);
  // These hang off the build-time source directory, two levels above it, and are kept only if they
  // are present now.
  for (const std::string& path : build_tree_candidates(fs::path(VEXLOR_DYNLOAD_SOURCE_DIR) / ".." / "..")) {
    if (entry_exists(path)) paths.push_back(path);
  }
  return paths;
}

Status verify_graphics_runtime_abi(const Library& library, std::string_view path) {
  auto symbol = library.symbol_address("vexlor_graphics_runtime_abi_version");
  if (!symbol) return error(incompatible_prefix(path) + "missing ABI version");
  // Calls into the loaded library; the returned version must equal the compiled constant exactly.
  const int32_t found = reinterpret_cast<vexlor_graphics_runtime_abi_version_fn>(*symbol)();
  if (found != VEXLOR_GRAPHICS_RUNTIME_ABI_VERSION) {
    return error(incompatible_prefix(path) + "expected ABI " + std::to_string(VEXLOR_GRAPHICS_RUNTIME_ABI_VERSION) +
                 ", found " + std::to_string(found));
  }
  return {};
}

// Calls the exported function and checks its string: null, non-UTF-8 or all-whitespace each fail
// with a message naming the label. The result is trimmed and copied, so it no longer refers to the
// library's memory.
Result<std::string> read_graphics_runtime_string(const Library& library, std::string_view path, std::string_view symbol,
                                                 std::string_view label) {
  auto address = library.symbol_address(symbol);
  if (!address) return error(incompatible_prefix(path) + "missing " + std::string(label));
  const char* text = reinterpret_cast<vexlor_graphics_release_id_fn>(*address)();
  if (text == nullptr) return error(incompatible_prefix(path) + "empty " + std::string(label));
  const std::string_view bytes(text);
  if (!is_valid_utf8(bytes)) return error(incompatible_prefix(path) + std::string(label) + " is not UTF-8");
  const std::string_view trimmed = trim(bytes);
  if (trimmed.empty()) return error(incompatible_prefix(path) + "empty " + std::string(label));
  return std::string(trimmed);
}

Status verify_graphics_runtime_build_fingerprint_on_library(const Library& library, std::string_view path,
                                                            std::string_view expected) {
  // Both sides are compared trimmed, so whitespace around either fingerprint never causes a
  // mismatch.
  const std::string_view trimmed_expected = trim(expected);
  // A CLI built without a 64-hex-digit fingerprint refuses every runtime, before the library is
  // even read.
  if (!is_verified_build_fingerprint(trimmed_expected)) {
    return error("vexlor CLI has no verified build fingerprint; refusing installed runtime startup");
  }
  auto found = read_graphics_runtime_string(library, path, "vexlor_graphics_build_fingerprint", "build fingerprint");
  if (!found) return error(found.error());
  if (*found != trimmed_expected) {
    return error("toolchain build fingerprint mismatch: vexlor is '" + std::string(trimmed_expected) + "' but " +
                 utf8_lossy(path) + " is '" + *found + "'");
  }
  return {};
}

// Opens the library without the ABI check of open_checked_runtime and only compares fingerprints.
Status verify_graphics_runtime_build_fingerprint(std::string_view path, std::string_view expected) {
  auto library = Library::load(path);
  if (!library) return error(library.error());
  return verify_graphics_runtime_build_fingerprint_on_library(*library, path, expected);
}

Result<GraphicsRuntimeIdentity> graphics_runtime_identity(std::string_view path) {
  auto library = open_checked_runtime(path);
  if (!library) return error(library.error());
  // The release id is read before the fingerprint, and the first failure is returned.
  auto release = read_graphics_runtime_string(*library, path, "vexlor_graphics_release_id", "release identity");
  if (!release) return error(release.error());
  auto fingerprint =
      read_graphics_runtime_string(*library, path, "vexlor_graphics_build_fingerprint", "build fingerprint");
  if (!fingerprint) return error(fingerprint.error());
  return GraphicsRuntimeIdentity{std::move(*release), std::move(*fingerprint)};
}

Result<std::string> graphics_runtime_release_id(std::string_view path) {
  auto library = open_checked_runtime(path);
  if (!library) return error(library.error());
  return read_graphics_runtime_string(*library, path, "vexlor_graphics_release_id", "release identity");
}

Result<std::string> graphics_runtime_build_fingerprint(std::string_view path) {
  auto library = open_checked_runtime(path);
  if (!library) return error(library.error());
  return read_graphics_runtime_string(*library, path, "vexlor_graphics_build_fingerprint", "build fingerprint");
}

std::optional<std::string> compiled_build_fingerprint() {
  const std::string_view fingerprint = trim(VEXLOR_BUILD_FINGERPRINT);
  // Returns nothing when the compiled value, once trimmed, is not 64 hex digits.
  if (!is_verified_build_fingerprint(fingerprint)) return std::nullopt;
  return std::string(fingerprint);
}

std::string_view compiled_release_id() { return VEXLOR_TOOLCHAIN_RELEASE_ID; }

// 64 hex characters with a trailing newline pass, since trimming drops the newline; 63 characters,
// or a 'g' anywhere, fail.
bool is_verified_build_fingerprint(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() != 64) return false;
  for (char c : trimmed) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Result<VexlorGraphicsApi> VexlorGraphicsApi::load(std::string_view requested_path) {
  // The canonical form becomes api.path, so later messages and comparisons see the resolved file
  // rather than a symlink.
  const std::string path = canonical_or_unchanged(requested_path);
  auto library = open_checked_runtime(path);
  if (!library) return error(library.error());
  // The checks run in this order: ABI, fingerprint, release id, then symbols; each failure returns
  // before the next check runs.
  if (auto fingerprint = verify_graphics_runtime_build_fingerprint_on_library(*library, path, VEXLOR_BUILD_FINGERPRINT);
      !fingerprint) {
    return error(fingerprint.error());
  }
  auto release = read_graphics_runtime_string(*library, path, "vexlor_graphics_release_id", "release identity");
  if (!release) return error(release.error());
  if (*release != compiled_release_id()) {
    return error("toolchain release mismatch: vexlor is '" + std::string(compiled_release_id()) + "' but " +
                 utf8_lossy(path) + " is '" + *release + "'");
  }
  VexlorGraphicsApi api;
  EntryResolver resolver(*library);
  resolve_graphics_entries(resolver, api);
  if (!resolver.outcome()) return error(resolver.outcome().error());
  api.path = path;
  // Moving the Library into the table ties the mapping's life to the returned object; its function
  // pointers are valid only while that object lives.
  api.library = std::move(*library);
  return api;
}

Result<VexlorGraphicsApi> VexlorGraphicsApi::load_default() {
  // Each candidate goes through load, so the first one that passes every check wins.
  return first_loadable_candidate<VexlorGraphicsApi>(VexlorGraphicsApi::load, graphics_not_found_message);
}

Result<VexlorGraphicsAssetsApi> VexlorGraphicsAssetsApi::load_default() {
  return first_loadable_candidate<VexlorGraphicsAssetsApi>(load_assets_api_from, assets_not_found_message);
}

Result<const VexlorGraphicsAssetsApi*> vexlor_graphics_assets_api() {
  // Loaded once; concurrent first callers wait for the one load.
  static const Result<VexlorGraphicsAssetsApi> outcome = VexlorGraphicsAssetsApi::load_default();
  if (!outcome) return error(outcome.error());
  // The pointer refers to the function's static, so it stays valid until the process exits.
  return &outcome.value();
}

// Copies the record into the calling thread's slot; other threads keep their own.
void set_embedded_graphics_host(const EmbeddedGraphicsHost& host) { embedded_graphics_hosts().get() = host; }

// Only load_sprite decides: a record whose load_sprite is null counts as unset, whatever else it
// holds.
bool embedded_graphics_host_is_set() { return embedded_graphics_host().load_sprite != nullptr; }

const EmbeddedGraphicsHost& embedded_graphics_host() {
  // A shared all-null record is returned to threads without one of their own, so the reference is
  // always valid.
  static constexpr EmbeddedGraphicsHost none{};
  const EmbeddedGraphicsHost* installed = embedded_graphics_hosts().find();
  return installed != nullptr ? *installed : none;
}

}  // namespace vexlor
