// Test support for code that loads the graphics runtime: the paths of the
// fake runtime's variants, access to the calls a loaded fake recorded, and
// scoped environment variables and temporary directories.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "graphics_runtime.hpp"

// Variants: full, abi3, abi5, no_abi, no_sleep, required_only,
// padded_release, blank_release, non_utf8_release, upper_fingerprint,
// null_fingerprint.
inline std::string fake_runtime_path(std::string_view variant) {
  return std::string(FAKE_GRAPHICS_RUNTIME_DIR) + "/libfake_graphics_" + std::string(variant) + ".so";
}

inline std::string canonical_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The controls of one fake runtime. Opening the path the module loaded gives
// the same instance, so the calls the module made can be read back.
class FakeRuntime {
 public:
  explicit FakeRuntime(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;
  ~FakeRuntime() { dlclose(handle_); }

  void reset() const { control<void (*)()>("fake_runtime_reset")(); }
  std::string log() const { return control<const char* (*)()>("fake_runtime_log")(); }
  void set_i32(const char* entry, int32_t value) const {
    control<void (*)(const char*, int32_t)>("fake_runtime_set_i32")(entry, value);
  }
  void set_f32(const char* entry, float value) const {
    control<void (*)(const char*, float)>("fake_runtime_set_f32")(entry, value);
  }
  void* symbol(const char* name) const { return dlsym(handle_, name); }

 private:
  template <class Function>
  Function control(const char* name) const {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw std::runtime_error(std::string("fake runtime lacks ") + name);
    return reinterpret_cast<Function>(address);
  }

  void* handle_;
};

// Sets (or unsets, with nullopt) an environment variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* previous = getenv(name)) previous_ = previous;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillfen_loader_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Loads the process-wide assets table from `path` before the first test of
// the executable, so that the table's one outcome is the one the tests
// expect; without a path it is loaded with no runtime to find.
class AssetsTableEnvironment : public testing::Environment {
 public:
  explicit AssetsTableEnvironment(std::optional<std::string> path) : path_(std::move(path)) {}
  void SetUp() override {
    ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", path_ ? path_ : "/no/graphics/runtime.so");
    ScopedEnv dll_path("VEXLOR_RUNTIME_DLL_PATH", std::nullopt);
    const auto api = vexlor::vexlor_graphics_assets_api();
    ASSERT_EQ(api.ok(), path_.has_value()) << (api ? "" : api.error());
  }

 private:
  std::optional<std::string> path_;
};
