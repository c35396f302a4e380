// Loads the built game module the way a host does. Every LoadedModule is a
// separate instance: the library is copied to a file of its own before
// dlopen, so two instances in one process share no state.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexlor_host_api.h"
#include "state_manifest.hpp"

// Loads a private copy of the built game module and calls into it by exported name. The
// constructor copies the library into the temp directory under a name made from the process id and
// a process-wide counter, then loads that copy. dlopen of a new path gives a separate image, so
// each object gets its own globals. Every wrapper looks its symbol up with dlsym at the moment it
// is called and throws if the module does not export it. The destructor unloads the copy and
// deletes its file, so an object owns both its handle and its file and cannot be copied.
class LoadedModule {
 public:
  LoadedModule() {
    // Shared by all instances and atomic, so concurrent constructions still draw distinct numbers:
    // in process 4210 the third object loads quillfen_module_4210_2.so.
    static std::atomic<int> instances{0};
    copy_ = std::filesystem::temp_directory_path() /
            ("quillfen_module_" + std::to_string(getpid()) + "_" + std::to_string(instances++) + ".so");
    // A file left behind under the same name is replaced rather than failing the copy.
    std::filesystem::copy_file(QUILLFEN_MODULE_PATH, copy_, std::filesystem::copy_options::overwrite_existing);
    // RTLD_NOW resolves every symbol here, so a missing dependency fails at construction.
    // RTLD_LOCAL keeps this copy's symbols out of the global namespace, so a later copy's lookups
    // do not bind to it.
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  ~LoadedModule() {
    // The handle is closed before its file is removed.
    dlclose(handle_);
    std::filesystem::remove(copy_);
  }
  // A copy would close the same handle and remove the same file a second time.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  void* symbol(const std::string& name) const {
    void* address = dlsym(handle_, name.c_str());
    if (address == nullptr) throw std::runtime_error("module does not export " + name);
    return address;
  }

  template <typename T>
  T& global(const std::string& name) const {
    // The symbol's address is the variable itself, so the reference writes straight into this
    // instance's state and stays valid only while the object lives.
    return *static_cast<T*>(symbol(name));
  }

  template <typename Signature>
  Signature* function(const std::string& name) const {
    return reinterpret_cast<Signature*>(symbol(name));
  }

  // Each call repeats the dlsym lookup; nothing is cached between calls.
  void bind() const { function<void()>("vexlor_aot_bind_runtime_globals")(); }
  int32_t main() const { return function<int32_t()>("main")(); }
  int32_t tick() const { return function<int32_t()>("tick")(); }
  int32_t render() const { return function<int32_t()>("render")(); }

  const VexlorHostApi& host_api() const { return *function<const VexlorHostApi*()>("vexlor_host_api")(); }

  // These forward the key, or key pair and index, unchanged to the module's own accessors.
  int32_t i32_load(int32_t key) const { return function<int32_t(int32_t)>("vexlor_jit_global_i32_load")(key); }
  float f32_load(int32_t key) const { return function<float(int32_t)>("vexlor_jit_global_f32_load")(key); }
  void i32_store(int32_t key, int32_t value) const {
    function<void(int32_t, int32_t)>("vexlor_jit_global_i32_store")(key, value);
  }
  void f32_store(int32_t key, float value) const {
    function<void(int32_t, float)>("vexlor_jit_global_f32_store")(key, value);
  }
  int32_t i32_array_load(int32_t first, int32_t second, int32_t index) const {
    return function<int32_t(int32_t, int32_t, int32_t)>("vexlor_jit_global_i32_array_load")(first, second, index);
  }
  void i32_array_store(int32_t first, int32_t second, int32_t index, int32_t value) const {
    function<void(int32_t, int32_t, int32_t, int32_t)>("vexlor_jit_global_i32_array_store")(first, second, index,
                                                                                             value);
  }
  float f32_array_load(int32_t first, int32_t second, int32_t index) const {
    return function<float(int32_t, int32_t, int32_t)>("vexlor_jit_global_f32_array_load")(first, second, index);
  }
  void f32_array_store(int32_t first, int32_t second, int32_t index, float value) const {
    function<void(int32_t, int32_t, int32_t, float)>("vexlor_jit_global_f32_array_store")(first, second, index,
                                                                                           value);
  }

  // capacity is the number of bytes the caller has made available at destination.
  int32_t replay_write(uint8_t* destination, int32_t capacity) const {
    return function<int32_t(uint8_t*, int32_t)>("vexlor_replay_state_snapshot_write")(destination, capacity);
  }
  int32_t replay_restore(const uint8_t* source, int32_t length) const {
    return function<int32_t(const uint8_t*, int32_t)>("vexlor_replay_state_snapshot_restore")(source, length);
  }

  // The copy exists on disk until the destructor runs.
  const std::filesystem::path& file() const { return copy_; }

 private:
  std::filesystem::path copy_;
  // The destructor never runs if the constructor throws, so no null handle reaches dlclose.
  void* handle_ = nullptr;
};
