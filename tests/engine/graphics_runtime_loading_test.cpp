// Finding, opening and checking the graphics runtime: the loader layer, the
// candidate paths, the identity checks, the two tables, the no-replace rename
// and the per-thread embedded host. The process-wide assets table is only
// ever loaded in probe processes, so that each scenario starts fresh.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "fake_runtime.hpp"
#include "graphics_runtime.hpp"
#include "vexlor_build_identity.h"

using namespace vexlor;
using dynamic_library::Library;
namespace fs = std::filesystem;

namespace {

// The two variables are read in this order: the library path first, then the DLL path.
constexpr const char* library_variable = "VEXLOR_RUNTIME_LIBRARY_PATH";
constexpr const char* dll_variable = "VEXLOR_RUNTIME_DLL_PATH";

bool is_loaded(const std::string& path) {
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped and never
  // loads it. A successful call still adds a reference, so the dlclose below balances it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::string upper(std::string text) {
  // The cast through unsigned char avoids undefined behaviour when std::toupper is given negative
  // char values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Runs the probe copied into `directory` (it searches beside itself there)
// with the current environment; returns what it printed.
std::string run_probe(const fs::path& directory, const std::string& arguments) {
  // The probe is copied once per directory and reused afterwards.
  const fs::path probe = directory / "probe";
  if (!fs::exists(probe)) fs::copy_file(GRAPHICS_RUNTIME_PROBE, probe);
  // The path is single-quoted for the shell, and 2>&1 merges stderr so error lines are captured
  // with the rest of the output.
  FILE* output = popen(("'" + probe.string() + "' " + arguments + " 2>&1").c_str(), "r");
  if (output == nullptr) return "popen failed";
  std::string text;
  char buffer[512];
  while (size_t count = fread(buffer, 1, sizeof buffer, output)) text.append(buffer, count);
  // The exit status is ignored; callers compare only the printed text.
  pclose(output);
  return text;
}

// ---- Library ----------------------------------------------------------------

TEST(Library, RefusesAPathWithNulBeforeTheLoaderSeesIt) {
  // The explicit length of 11 keeps the embedded NUL. A C-string constructor would stop at
  // "/tmp/lib".
  const std::string path("/tmp/lib\0.so", 11);
  auto library = Library::load(path);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error(), "dynamic library path contains interior NUL byte: " + path);
}

TEST(Library, ReportsTheLoadersReasonForFilesItCannotOpen) {
  TempDir directory;
  const std::string not_a_library = directory.file("libtext.so");
  write_file(not_a_library, "plain text");
  // This covers both a file that does not exist and one that exists but is not a library.
  for (const std::string& path : {directory.file("missing.so"), not_a_library}) {
    auto library = Library::load(path);
    ASSERT_FALSE(library) << path;
    const std::string prefix = "failed to load dynamic library " + path + ": ";
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(library.error().rfind(prefix, 0), 0u) << library.error();
    EXPECT_GT(library.error().size(), prefix.size()) << "the loader's own reason follows";
  }
}

TEST(Library, ResolvesSymbolsAndReportsEachKindOfFailure) {
  auto library = Library::load(fake_runtime_path("full"));
  ASSERT_TRUE(library) << library.error();
  auto found = library->symbol_address("vexlor_sleep_ms");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dlsym(library->handle(), "vexlor_sleep_ms"));

  auto missing = library->symbol_address("vexlor_no_such_entry");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("failed to resolve symbol vexlor_no_such_entry: ", 0), 0u) << missing.error();
  // The search starts past the 47-character prefix, so only a second mention of the name, coming
  // from the loader's own text, passes.
  EXPECT_NE(missing.error().find("vexlor_no_such_entry", 48), std::string::npos) << "the loader's text names it";

  // The length of 16 keeps the NUL between "vexlor_" and "sleep_ms".
  const std::string nul_name("vexlor_\0sleep_ms", 16);
  EXPECT_EQ(library->symbol_address(nul_name).error(), "symbol name contains interior NUL byte: " + nul_name);
  // The symbol exists but resolves to null. It gets a fixed reason instead of loader text.
  EXPECT_EQ(library->symbol_address("fake_runtime_null_symbol").error(),
            "failed to resolve symbol fake_runtime_null_symbol: null address");
  // The failed lookups above must not leave a pending dlerror for a later caller.
  EXPECT_EQ(dynamic_library::dynamic_loading_error_if_present(), std::nullopt) << "no stale loader error is left";
}

TEST(Library, ClosesItsHandleWhenDestroyed) {
  const std::string path = fake_runtime_path("abi5");
  // This precondition must hold, or the final check could not show that destruction unloaded the
  // library.
  ASSERT_FALSE(is_loaded(path));
  {
    auto library = Library::load(path);
    ASSERT_TRUE(library);
    EXPECT_TRUE(is_loaded(path));
    // After the move the source handle is null, so when the scope ends only moved closes the
    // library and it is unloaded once.
    Library moved = std::move(*library);
    EXPECT_EQ(library->handle(), nullptr);
  }
  EXPECT_FALSE(is_loaded(path));
}

// ---- Candidate paths -------------------------------------------------------

// The six candidates of each directory from `directory` up to the root, at
// most six directories.
std::vector<std::string> expected_chain(const fs::path& directory) {
  std::vector<std::string> paths;
  fs::path level = directory;
  // Each level adds 6 paths: 2 names times 3 configurations, with the name as the outer loop. At
  // most 6 levels gives at most 36 paths.
  for (int depth = 0; depth < 6; ++depth, level = level.parent_path()) {
    for (const char* name : {"libvexlor_graphics.so", "vexlor_graphics.so"}) {
      for (const char* configuration : {"", "Release/", "Debug/"}) {
        paths.push_back((level / "runtime/build/bin" / (std::string(configuration) + name)).string());
      }
    }
    // The root's parent is the root itself. Without this break the loop would repeat the root's
    // paths until depth reached 6.
    if (level == level.root_path()) break;
  }
  return paths;
}

TEST(CandidatePaths, PutTheExecutableDirectoryFirstThenTheEnvironmentThenTheBuildChain) {
  ScopedEnv library_path(library_variable, "/from/library/variable.so");
  ScopedEnv dll_path(dll_variable, "/from/dll/variable.so");
  // /proc/self/exe resolves to the running test binary on Linux.
  const fs::path directory = fs::read_symlink("/proc/self/exe").parent_path();
  // The expected order is the two names beside the executable, then the library variable, then the
  // DLL variable.
  std::vector<std::string> expected = {(directory / "libvexlor_graphics.so").string(),
                                       (directory / "vexlor_graphics.so").string(), "/from/library/variable.so",
                                       "/from/dll/variable.so"};
  const auto chain = expected_chain(directory);
  // Index 3 is the plain name with no configuration, because both libvexlor_graphics.so variants
  // (Release and Debug) come first.
  EXPECT_EQ(chain[3], (directory / "runtime/build/bin/vexlor_graphics.so").string());
  expected.insert(expected.end(), chain.begin(), chain.end());
  // The bare names come last and are left to the loader's own search.
  expected.push_back("libvexlor_graphics.so");
  expected.push_back("vexlor_graphics.so");

  const auto paths = runtime_library_candidate_paths();
  ASSERT_GE(paths.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + expected.size()), expected);
  // Anything past the expected prefix comes from the source-tree group.
  for (size_t i = expected.size(); i < paths.size(); ++i) {
    EXPECT_TRUE(fs::exists(paths[i])) << "the source-tree group keeps only existing entries: " << paths[i];
  }
}

TEST(CandidatePaths, TakeOnlyTheEnvironmentVariablesThatAreSet) {
  ScopedEnv library_path(library_variable, std::nullopt);
  ScopedEnv dll_path(dll_variable, "/only/dll.so");
  const fs::path directory = fs::read_symlink("/proc/self/exe").parent_path();
  const auto paths = runtime_library_candidate_paths();
  ASSERT_GE(paths.size(), 4u);
  // With the library variable unset, the DLL path moves up to index 2 and the build chain starts
  // at index 3.
  EXPECT_EQ(paths[2], "/only/dll.so");
  EXPECT_EQ(paths[3], expected_chain(directory).front());
}

// The probe's candidate list when it runs from `directory` with neither
// environment variable set; the source-tree group is empty, since nothing
// exists under the repository's runtime/build/bin.
std::string expected_probe_candidates(const fs::path& directory, const std::vector<std::string>& chain) {
  // With neither variable set, the list goes straight from the two names beside the executable to
  // the chain.
  std::string expected =
      (directory / "libvexlor_graphics.so").string() + "\n" + (directory / "vexlor_graphics.so").string() + "\n";
  for (const std::string& path : chain) expected += path + "\n";
  return expected + "libvexlor_graphics.so\nvexlor_graphics.so\n";
}

TEST(CandidatePaths, StopTheChainAtTheRootWhenItIsShorterThanSixLevels) {
  ScopedEnv library_path(library_variable, std::nullopt);
  ScopedEnv dll_path(dll_variable, std::nullopt);
  TempDir directory;
  const auto chain = expected_chain(directory.path());
  // Fewer than 36 entries means the root was reached before 6 levels. The last entry is then the
  // root's Debug plain-name path.
  ASSERT_LT(chain.size(), 36u) << "the temporary directory is expected close to the root";
  EXPECT_EQ(chain.back(), "/runtime/build/bin/Debug/vexlor_graphics.so");
  // The list depends on where the executable lives, so it is read from a probe copied into the
  // temporary directory.
  EXPECT_EQ(run_probe(directory.path(), "candidates"), expected_probe_candidates(directory.path(), chain));
}

TEST(CandidatePaths, WalkAtMostSixDirectoriesUpFromADeepExecutable) {
  ScopedEnv library_path(library_variable, std::nullopt);
  ScopedEnv dll_path(dll_variable, std::nullopt);
  TempDir root;
  const fs::path deep = root.path() / "a/b/c/d/e/f/g";
  fs::create_directories(deep);
  const auto chain = expected_chain(deep);
  ASSERT_EQ(chain.size(), 36u);
  EXPECT_EQ(chain.back(), (root.path() / "a/b/runtime/build/bin/Debug/vexlor_graphics.so").string());
  EXPECT_EQ(run_probe(deep, "candidates"), expected_probe_candidates(deep, chain));
}

// ---- Identity checks and the host's table ---------------------------------

TEST(GraphicsApiLoad, ResolvesEveryEntryOfACompatibleRuntime) {
  const std::string path = fake_runtime_path("full");
  auto api = VexlorGraphicsApi::load(path);
  ASSERT_TRUE(api) << api.error();
  // The stored path is canonicalised.
  EXPECT_EQ(api->path, canonical_path(path));
  EXPECT_NE(api->library.handle(), nullptr);
  // Required entries must point at the very addresses dlsym returns from the same handle.
  EXPECT_EQ(reinterpret_cast<void*>(api->init_window), dlsym(api->library.handle(), "vexlor_init_window"));
  EXPECT_EQ(reinterpret_cast<void*>(api->sleep_ms), dlsym(api->library.handle(), "vexlor_sleep_ms"));
  EXPECT_NE(api->host_get_monitor_usable_bounds, nullptr);
  EXPECT_NE(api->gfx_sprite_atlas_query_v1, nullptr);
  EXPECT_NE(api->load_font, nullptr);
}

TEST(GraphicsApiLoad, LeavesOptionalEntriesAbsentWhenTheRuntimeLacksThem) {
  auto api = VexlorGraphicsApi::load(fake_runtime_path("required_only"));
  ASSERT_TRUE(api) << api.error();
  // Required entries resolve while optional ones stay null, and the load still succeeds.
  EXPECT_NE(api->gfx_submit_u8, nullptr);
  EXPECT_NE(api->sleep_ms, nullptr);
  EXPECT_EQ(api->host_set_performance_metrics_enabled, nullptr);
  EXPECT_EQ(api->gfx_sprite_atlas_commit_plan_v1, nullptr);
  EXPECT_EQ(api->recording_audio_get_health_v1, nullptr);
  EXPECT_EQ(api->host_get_monitor_usable_bounds, nullptr);
}

TEST(GraphicsApiLoad, TrimsTheReleaseIdentityBeforeComparing) {
  // Padding around the release identity must not fail the comparison.
  EXPECT_TRUE(VexlorGraphicsApi::load(fake_runtime_path("padded_release")));
}

TEST(GraphicsApiLoad, RefusesAnIncompatibleRuntimeWithItsMessageAndClosesIt) {
  const std::string fingerprint = VEXLOR_BUILD_FINGERPRINT;
  const struct {
    const char* variant;
    // A detail starting with '!' is the whole message, and {path} stands for the canonical path.
    std::string detail;  // after "incompatible vexlor graphics runtime {path}: " unless it starts with '!'
  } cases[] = {
      {"abi3", "expected ABI 4, found 3"},
      {"abi5", "expected ABI 4, found 5"},
      {"no_abi", "missing ABI version"},
      {"null_fingerprint", "empty build fingerprint"},
      {"non_utf8_release", "release identity is not UTF-8"},
      {"blank_release", "empty release identity"},
      {"upper_fingerprint", "!toolchain build fingerprint mismatch: vexlor is '" + fingerprint + "' but {path} is '" +
                                upper(fingerprint) + "'"},
      {"no_sleep", "!failed to resolve symbol vexlor_sleep_ms: "},
  };
  for (const auto& c : cases) {
    const std::string path = canonical_path(fake_runtime_path(c.variant));
    auto api = VexlorGraphicsApi::load(path);
    ASSERT_FALSE(api) << c.variant;
    std::string expected = "incompatible vexlor graphics runtime " + path + ": " + c.detail;
    if (c.detail[0] == '!') {
      expected = c.detail.substr(1);
      // The '!' is dropped, and the first "{path}" (6 characters) is replaced.
      if (const size_t at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
    }
    // A detail ending in a space, as with no_sleep, is only a prefix because the loader's reason
    // follows. It is compared as starts-with.
    if (expected.back() == ' ') {
      EXPECT_EQ(api.error().rfind(expected, 0), 0u) << c.variant << ": " << api.error();
    } else {
      EXPECT_EQ(api.error(), expected) << c.variant;
    }
    // A refused runtime must be closed again, not left mapped.
    EXPECT_FALSE(is_loaded(path)) << c.variant << " stays open";
  }
}

TEST(GraphicsApiLoad, NamesTheCanonicalPathAndKeepsAnUnresolvablePathAsGiven) {
  TempDir directory;
  const std::string link = directory.file("link.so");
  // The error names the resolved target of the link, not the link itself.
  fs::create_symlink(fake_runtime_path("abi3"), link);
  EXPECT_EQ(VexlorGraphicsApi::load(link).error(), "incompatible vexlor graphics runtime " +
                                                       canonical_path(fake_runtime_path("abi3")) +
                                                       ": expected ABI 4, found 3");

  // "sub" does not exist, so this path cannot be canonicalised, and the error keeps the text
  // exactly as given.
  const std::string missing = directory.file("sub/../missing.so");
  EXPECT_EQ(VexlorGraphicsApi::load(missing).error().rfind("failed to load dynamic library " + missing + ": ", 0), 0u);
  const std::string with_nul("/tmp/a\0b.so", 11);
  EXPECT_EQ(VexlorGraphicsApi::load(with_nul).error(), "dynamic library path contains interior NUL byte: " + with_nul);
}

TEST(FingerprintCheck, RefusesAMalformedExpectedFingerprintWithoutReadingTheRuntime) {
  auto library = Library::load(fake_runtime_path("null_fingerprint"));
  ASSERT_TRUE(library);
  const std::string refused = "vexlor CLI has no verified build fingerprint; refusing installed runtime startup";
  for (const std::string& expected :
       {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string(32, ' ')}) {
    EXPECT_EQ(verify_graphics_runtime_build_fingerprint_on_library(*library, "x.so", expected).error(), refused)
        << expected;
  }
  // A well-formed 64-digit value passes the gate, so the runtime is read and its empty fingerprint
  // is reported.
  EXPECT_EQ(verify_graphics_runtime_build_fingerprint_on_library(*library, "x.so", std::string(64, 'a')).error(),
            "incompatible vexlor graphics runtime x.so: empty build fingerprint");
}

TEST(FingerprintCheck, ComparesTheTrimmedTextsCaseSensitively) {
  const std::string path = fake_runtime_path("full");
  const std::string fingerprint = VEXLOR_BUILD_FINGERPRINT;
  // The leading space and trailing newline are trimmed before comparing.
  EXPECT_TRUE(verify_graphics_runtime_build_fingerprint(path, " " + fingerprint + "\n"));
  // The message quotes the expected fingerprint first and the runtime's second.
  EXPECT_EQ(verify_graphics_runtime_build_fingerprint(path, upper(fingerprint)).error(),
            "toolchain build fingerprint mismatch: vexlor is '" + upper(fingerprint) + "' but " + path + " is '" +
                fingerprint + "'");
  // The path-taking check opens the library and must close it again.
  EXPECT_FALSE(is_loaded(path)) << "the check closes the library again";
}

TEST(FingerprintCheck, AcceptsExactlySixtyFourHexDigits) {
  EXPECT_TRUE(is_verified_build_fingerprint(std::string(64, 'f')));
  // Either letter case is accepted once the surrounding whitespace is trimmed.
  EXPECT_TRUE(is_verified_build_fingerprint(" " + std::string(32, 'A') + std::string(32, '9') + "\t\n"));
  EXPECT_FALSE(is_verified_build_fingerprint(std::string(64, 'g')));
  // This is 64 characters, but the space inside means it is not 64 hex digits.
  EXPECT_FALSE(is_verified_build_fingerprint(std::string(30, 'a') + " " + std::string(33, 'a')));
  EXPECT_FALSE(is_verified_build_fingerprint(std::string(63, '0')));
  EXPECT_EQ(compiled_build_fingerprint(), std::string(VEXLOR_BUILD_FINGERPRINT));
  // This is the same release identity the fake runtimes report below.
  EXPECT_EQ(compiled_release_id(), "nightly-20261002-379");
}

TEST(IdentityQueries, ReadTheTextsWithoutComparingThem) {
  const std::string fingerprint = VEXLOR_BUILD_FINGERPRINT;
  auto identity = graphics_runtime_identity(fake_runtime_path("upper_fingerprint"));
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->release_id, "nightly-20261002-379");
  // The query returns the uppercase fingerprint as it stands, with no mismatch error.
  EXPECT_EQ(identity->build_fingerprint, upper(fingerprint));

  EXPECT_EQ(graphics_runtime_release_id(fake_runtime_path("padded_release")).value(), "nightly-20261002-379");
  // Reading the release identity succeeds even for the runtime whose fingerprint is empty.
  EXPECT_EQ(graphics_runtime_release_id(fake_runtime_path("null_fingerprint")).value(), "nightly-20261002-379");
  EXPECT_EQ(graphics_runtime_build_fingerprint(fake_runtime_path("full")).value(), fingerprint);

  const std::string null_path = fake_runtime_path("null_fingerprint");
  EXPECT_EQ(graphics_runtime_build_fingerprint(null_path).error(),
            "incompatible vexlor graphics runtime " + null_path + ": empty build fingerprint");
  // The combined query fails with exactly the fingerprint query's error.
  EXPECT_EQ(graphics_runtime_identity(null_path).error(), graphics_runtime_build_fingerprint(null_path).error());
  const std::string abi3 = fake_runtime_path("abi3");
  // The ABI is still checked before either text is read, and the library is closed afterwards.
  EXPECT_EQ(graphics_runtime_release_id(abi3).error(),
            "incompatible vexlor graphics runtime " + abi3 + ": expected ABI 4, found 3");
  EXPECT_FALSE(is_loaded(abi3));
}

// ---- Default loads ----------------------------------------------------------

TEST(GraphicsApiLoadDefault, SkipsMissingCandidatesSilentlyAndKeepsTheLastFailure) {
  const struct {
    std::optional<std::string> library_path;
    std::optional<std::string> dll_path;
    std::string expected;
  } cases[] = {
      {"/no/such/runtime.so", std::nullopt,
       "failed to load vexlor_graphics runtime library (set VEXLOR_RUNTIME_LIBRARY_PATH or build runtime)"},
      {fake_runtime_path("abi3"), fake_runtime_path("abi5"),
       "incompatible vexlor graphics runtime " + canonical_path(fake_runtime_path("abi5")) +
           ": expected ABI 4, found 5"},
      {fake_runtime_path("abi3"), "/no/such/runtime.so",
       "incompatible vexlor graphics runtime " + canonical_path(fake_runtime_path("abi3")) +
           ": expected ABI 4, found 3"},
  };
  for (const auto& c : cases) {
    ScopedEnv library_path(library_variable, c.library_path);
    ScopedEnv dll_path(dll_variable, c.dll_path);
    EXPECT_EQ(VexlorGraphicsApi::load_default().error(), c.expected);
  }
}

TEST(GraphicsApiLoadDefault, ReturnsTheFirstCandidateThatLoads) {
  // abi3 is refused first, and loading continues to the DLL path, which is accepted.
  ScopedEnv library_path(library_variable, fake_runtime_path("abi3"));
  ScopedEnv dll_path(dll_variable, fake_runtime_path("padded_release"));
  auto api = VexlorGraphicsApi::load_default();
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ(api->path, canonical_path(fake_runtime_path("padded_release")));
}

TEST(GraphicsApiLoadDefault, PrefersTheLibraryBesideTheExecutableToTheEnvironment) {
  TempDir directory;
  ScopedEnv library_path(library_variable, fake_runtime_path("full"));
  ScopedEnv dll_path(dll_variable, std::nullopt);
  fs::copy_file(fake_runtime_path("padded_release"), directory.file("vexlor_graphics.so"));
  // The runtime copied beside the probe wins over the library variable, in both the host table and
  // the assets table.
  EXPECT_EQ(run_probe(directory.path(), "graphics"), "loaded " + directory.file("vexlor_graphics.so") + "\n");
  EXPECT_EQ(run_probe(directory.path(), "assets"), "loaded " + directory.file("vexlor_graphics.so") + "\n");

  // libvexlor_graphics.so comes before vexlor_graphics.so in the candidate order, so it now wins.
  fs::copy_file(fake_runtime_path("required_only"), directory.file("libvexlor_graphics.so"));
  EXPECT_EQ(run_probe(directory.path(), "graphics"), "loaded " + directory.file("libvexlor_graphics.so") + "\n");
}

// ---- The assets table (each probe run is a fresh process) ------------------

TEST(AssetsTable, ChecksOnlyTheAbiAndResolvesItsOwnRequiredEntries) {
  TempDir directory;
  ScopedEnv dll_path(dll_variable, std::nullopt);
  // The host table refuses all of these except required_only, yet the assets table loads each one.
  for (const char* variant : {"upper_fingerprint", "non_utf8_release", "no_sleep", "required_only"}) {
    ScopedEnv library_path(library_variable, fake_runtime_path(variant));
    EXPECT_EQ(run_probe(directory.path(), "assets"), "loaded " + fake_runtime_path(variant) + "\n") << variant;
  }
}

TEST(AssetsTable, ReportsTheLastFailureOrTheGenericMessage) {
  TempDir directory;
  {
    ScopedEnv library_path(library_variable, fake_runtime_path("abi3"));
    ScopedEnv dll_path(dll_variable, fake_runtime_path("no_abi"));
    // Both fail, and the later candidate's failure is printed.
    EXPECT_EQ(run_probe(directory.path(), "assets"),
              "error incompatible vexlor graphics runtime " + fake_runtime_path("no_abi") + ": missing ABI version\n");
  }
  ScopedEnv library_path(library_variable, "/no/such/runtime.so");
  ScopedEnv dll_path(dll_variable, std::nullopt);
  // With only missing candidates, the assets table uses its own generic message, which ends in
  // "for asset calls".
  EXPECT_EQ(run_probe(directory.path(), "assets"),
            "error failed to load vexlor_graphics runtime library for asset calls\n");
}

TEST(AssetsTable, KeepsItsFirstOutcomeForTheRestOfTheProcess) {
  TempDir directory;
  ScopedEnv dll_path(dll_variable, std::nullopt);
  {
    ScopedEnv library_path(library_variable, "/no/such/runtime.so");
    const std::string failed = "error failed to load vexlor_graphics runtime library for asset calls\n";
    // The argument names a runtime that would load, yet both printed lines repeat the first
    // failure.
    EXPECT_EQ(run_probe(directory.path(), "assets-retry " + fake_runtime_path("full")), failed + failed);
  }
  ScopedEnv library_path(library_variable, fake_runtime_path("full"));
  const std::string loaded = "loaded " + fake_runtime_path("full") + "\n";
  // Now the argument names a missing path, yet both lines repeat the first successful load.
  EXPECT_EQ(run_probe(directory.path(), "assets-retry /no/such/runtime.so"), loaded + loaded);
}

// ---- No-replace rename -------------------------------------------------------

TEST(AtomicRename, MovesTheFileWhenTheDestinationIsFree) {
  TempDir directory;
  write_file(directory.file("source"), "recording");
  // On success the source disappears and its contents appear under the new name.
  ASSERT_TRUE(dynamic_library::atomic_rename_no_replace(directory.file("source"), directory.file("destination")));
  EXPECT_FALSE(fs::exists(directory.file("source")));
  EXPECT_EQ(read_file(directory.file("destination")), "recording");
}

TEST(AtomicRename, LeavesBothFilesAloneWhenItFails) {
  TempDir directory;
  const std::string source = directory.file("source"), destination = directory.file("destination");
  write_file(source, "new");
  write_file(destination, "old");
  // An existing destination fails with EEXIST's text, and neither file is changed.
  EXPECT_EQ(dynamic_library::atomic_rename_no_replace(source, destination).error(),
            "atomic no-replace rename " + source + " -> " + destination + " failed: " + std::strerror(EEXIST));
  EXPECT_EQ(read_file(source), "new");
  EXPECT_EQ(read_file(destination), "old");

  const std::string missing = directory.file("missing");
  // A missing source fails with ENOENT's text.
  EXPECT_EQ(
      dynamic_library::atomic_rename_no_replace(missing, directory.file("other")).error(),
      "atomic no-replace rename " + missing + " -> " + directory.file("other") + " failed: " + std::strerror(ENOENT));
  // Paths containing NUL are refused with fixed messages that do not echo the path.
  EXPECT_EQ(dynamic_library::atomic_rename_no_replace(std::string("a\0b", 3), destination).error(),
            "recording source path contains NUL");
  EXPECT_EQ(dynamic_library::atomic_rename_no_replace(source, std::string("a\0b", 3)).error(),
            "recording destination path contains NUL");
  // None of the failed attempts above touched the source.
  EXPECT_EQ(read_file(source), "new");
}

// ---- Embedded graphics host --------------------------------------------------

int32_t embedded_load_sprite(const uint8_t*, size_t, int32_t, int32_t) { return 1; }

TEST(EmbeddedGraphicsHost, IsInstalledOnTheCallingThreadOnly) {
  EXPECT_FALSE(embedded_graphics_host_is_set());
  EmbeddedGraphicsHost host{};
  host.load_sprite = embedded_load_sprite;
  // The host is held per thread: the spawned thread below sees none.
  set_embedded_graphics_host(host);
  EXPECT_TRUE(embedded_graphics_host_is_set());
  EXPECT_EQ(embedded_graphics_host().load_sprite, embedded_load_sprite);

  bool seen_elsewhere = true;
  std::thread([&] { seen_elsewhere = embedded_graphics_host_is_set(); }).join();
  EXPECT_FALSE(seen_elsewhere);

  EmbeddedGraphicsHost without_sprites{};
  without_sprites.poll_reload = [](int32_t) { return 0; };
  set_embedded_graphics_host(without_sprites);
  // Only load_sprite decides whether a host counts as set, so a host with only poll_reload reads
  // as not installed.
  EXPECT_FALSE(embedded_graphics_host_is_set()) << "a null first entry counts as not installed";
  // Resetting to an empty host leaves later tests on this thread with no host.
  set_embedded_graphics_host({});
}

}  // namespace
