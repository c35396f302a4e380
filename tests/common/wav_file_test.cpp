// The WAV writer of the common helpers (wav_file): the header of 16-bit PCM
// samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wav_file.hpp"

namespace {

TEST(WavFile, WavHeaderDescribesTheSamples) {
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 5};
  const std::vector<uint8_t> bytes = vexlor::wav_pcm16(samples, 2, 48000);
  const std::string wav(bytes.begin(), bytes.end());
  // A 44-byte header plus six samples at two bytes each gives 12 data bytes.
  ASSERT_EQ(wav.size(), 44u + 12u);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, wav.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, wav.data() + at, 2);
    return v;
  };
  // The RIFF size counts everything after its own eight bytes: 36 header bytes plus 12 data bytes
  // makes 48.
  EXPECT_EQ(u32(4), 36u + 12u);
  EXPECT_EQ(u16(20), 1);       // PCM
  EXPECT_EQ(u16(22), 2);       // channels
  EXPECT_EQ(u32(24), 48000u);  // rate
  // Byte rate is 48000 frames times two channels times two bytes.
  EXPECT_EQ(u32(28), 48000u * 4);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 12u);
  int16_t last = 0;
  // The last sample starts at 44 + 5 × 2 = 54.
  std::memcpy(&last, wav.data() + 54, 2);
  EXPECT_EQ(last, 5);
}

}  // namespace
