// Unloading the graphics runtime library while its asset worker is busy: a
// copy of the library, loaded with dlopen, given work and closed at once,
// must have joined its worker, which would otherwise go on running code that
// is no longer mapped.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vexlor_graphics_abi.h"
#include "graphics_test_images.hpp"
#include "wav_encodings.hpp"

namespace {

using namespace std::chrono_literals;

template <class Function>
Function resolve(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) throw std::runtime_error(std::string("no ") + name);
  return reinterpret_cast<Function>(address);
}

TEST(AssetTaskWorker, IsJoinedWhenTheLibraryUnloads) {
  const std::filesystem::path copy = test_folder() / "libvexlor_graphics_copy.so";
  std::filesystem::copy_file(QUILLFEN_GRAPHICS_RUNTIME_PATH, copy);
  const std::filesystem::path sound = test_folder() / "unload.wav";
  const std::vector<uint8_t> bytes = wav_bytes(Encoding::s16, 2, 44100, std::vector<double>(88200, 0.25));
  std::ofstream(sound, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto request = resolve<vexlor_asset_request_audio_fn>(library, "vexlor_asset_request_audio");
  const auto poll = resolve<vexlor_asset_task_poll_fn>(library, "vexlor_asset_task_poll");
  std::vector<int32_t> tasks;
  for (int i = 0; i < 20; ++i) tasks.push_back(request(sound.c_str()));
  EXPECT_EQ(std::count(tasks.begin(), tasks.end(), 0), 0);
  // The worker has taken up the first job; the others wait behind it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (poll(tasks.front()) == 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
  EXPECT_EQ(poll(tasks.back()), 1);

  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy is unloaded";
  std::this_thread::sleep_for(100ms);  // a worker left running would crash here
}

}  // namespace
