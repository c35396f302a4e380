// The runner's replay file reader on hostile bytes: the first byte chooses
// whether the rest is a whole file, or the payload of a file with a good
// header of version 1 or 2 (compressed here, so the fuzzer reaches past
// zstd). Every input is either refused with a message or read into frames
// whose inputs all apply to the host block and whose states all apply to
// the replay image, and a replay read is written back to the same replay.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "byte_codec.hpp"
#include "replay_file.hpp"

using namespace quillfen_host;

namespace {

void check_read(std::span<const uint8_t> file) {
  const auto replay = parse_replay(file);
  if (!replay) {
    if (replay.error().empty()) std::abort();
    return;
  }
  HostBlockBytes block{};
  std::vector<uint8_t> image(static_cast<size_t>(replay->image_size));
  for (const ReplayFrame& frame : replay->frames) {
    next_host_block(frame, block);
    if (!apply_change_set(frame.state_changes, image)) std::abort();
  }
  const auto again = parse_replay(replay_bytes(*replay));
  if (!again || again->frames.size() != replay->frames.size() || again->fingerprint != replay->fingerprint ||
      again->start_image != replay->start_image || again->layout != replay->layout ||
      again->image_size != replay->image_size || again->state_frames != replay->state_frames)
    std::abort();
  for (size_t i = 0; i < replay->frames.size(); ++i)
    if (again->frames[i].check != replay->frames[i].check || again->frames[i].state_hash != replay->frames[i].state_hash ||
        again->frames[i].state_changes != replay->frames[i].state_changes)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    check_read(rest);
    return 0;
  }
  std::vector<uint8_t> file(replay_magic, replay_magic + sizeof replay_magic);
  file.insert(file.end(), {static_cast<uint8_t>((data[0] & 2) != 0 ? 2 : 1), 0, 0, 0});
  const std::vector<uint8_t> packed = zstd_compressed(rest);
  file.insert(file.end(), packed.begin(), packed.end());
  check_read(file);
  return 0;
}
