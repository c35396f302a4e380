/*
 * Frames, writes and parses quillfen state files. Each file holds a little-endian header (magic,
 * version, image size), the replay image, the graphics runtime's record and, in version 2, the
 * image's layout text, with the last two length-prefixed. save_state gathers the image, record and
 * layout from the host and writes them atomically. read_state_file checks the sections against the
 * module's replay size. load_state restores the record before the game state. A headerless file of
 * exactly the replay size is accepted as a bare image.
 */
#include "state_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_io.hpp"
#include "log.hpp"
#include "little_endian.hpp"
#include "state_migration.hpp"

namespace quillfen_host {

namespace {

// These are the first eight bytes of every framed state file, and has_header checks them before
// anything else is read.
constexpr char state_magic[8] = {'Q', 'U', 'I', 'L', 'L', 'F', 'E', 'N'};
// This is the version written; parse_state_file also reads version 1, which ends after the runtime
// record and has no layout section.
constexpr uint32_t state_version = 2;
// Far beyond a real layout: a line per field, a few hundred thousand fields.
constexpr size_t max_layout_bytes = size_t{64} << 20;

bool has_header(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof state_magic && std::memcmp(bytes.data(), state_magic, sizeof state_magic) == 0;
}

vexlor::Error problem(const std::string& name, const std::string& what) { return vexlor::error(name + ": " + what); }

std::span<const uint8_t> layout_bytes(std::string_view layout) {
  return {reinterpret_cast<const uint8_t*>(layout.data()), layout.size()};
}

// Used when an image's size matches this module's replay size neither directly nor through a
// layout that describes it.
vexlor::Error another_build(const std::string& name, size_t image_bytes, size_t replay_size) {
  return problem(name, "made by another build of the game (replay image of " + std::to_string(image_bytes) +
                           " bytes, this game's has " + std::to_string(replay_size) + ")");
}

// After the record of a version 2 file: the image's layout, checked
// against the image it describes.
vexlor::Status read_layout(const std::string& name, vexlor::ByteReader& in, StateFile& state, size_t replay_size) {
  std::vector<uint8_t> text;
  if (!in.take_blob(max_layout_bytes, &text)) return problem(name, "truncated (it ends in its state layout)");
  state.layout.assign(text.begin(), text.end());
  // An empty layout means the image must be in this module's own layout, so its size is the only
  // thing that can be checked.
  if (state.layout.empty()) {
    if (state.replay_image.size() != replay_size) return another_build(name, state.replay_image.size(), replay_size);
    return {};
  }
  // A non-empty layout must parse and must describe exactly the number of bytes in the image that
  // was read.
  const auto layout = parse_state_layout(state.layout);
  if (!layout) return problem(name, "its " + layout.error());
  if (layout->image_size != state.replay_image.size())
    return problem(name, "damaged (its state layout describes an image of " + std::to_string(layout->image_size) +
                             " bytes, its image has " + std::to_string(state.replay_image.size()) + ")");
  return {};
}

}  // namespace

// Head is the magic, then a 32-bit version at bytes 8 to 11, then a 64-bit image size at bytes 12
// to 19. The record and the layout each get an 8-byte length. For example, image_bytes 300 gives
// head bytes 12 to 19 as 2C 01 00 00 00 00 00 00.
StateFileFrame state_file_frame(size_t image_bytes, size_t record_bytes, size_t layout_bytes) {
  StateFileFrame frame{};
  std::memcpy(frame.head.data(), state_magic, sizeof state_magic);
  for (int i = 0; i < 4; ++i) frame.head[8 + i] = static_cast<uint8_t>(state_version >> (8 * i));
  for (int i = 0; i < 8; ++i) {
    frame.head[12 + i] = static_cast<uint8_t>(static_cast<uint64_t>(image_bytes) >> (8 * i));
    frame.record_length[i] = static_cast<uint8_t>(static_cast<uint64_t>(record_bytes) >> (8 * i));
    frame.layout_length[i] = static_cast<uint8_t>(static_cast<uint64_t>(layout_bytes) >> (8 * i));
  }
  return frame;
}

// Builds in memory the same six-part sequence that write_state_file writes. It sums the part sizes
// first, so the vector is allocated only once.
std::vector<uint8_t> state_file_bytes(const StateFile& state) {
  const StateFileFrame frame =
      state_file_frame(state.replay_image.size(), state.runtime_record.size(), state.layout.size());
  const std::span<const uint8_t> parts[] = {frame.head,           state.replay_image,  frame.record_length,
                                            state.runtime_record, frame.layout_length, layout_bytes(state.layout)};
  size_t total = 0;
  for (std::span<const uint8_t> part : parts) total += part.size();
  std::vector<uint8_t> out(total);
  size_t at = 0;
  for (std::span<const uint8_t> part : parts) {
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += part.size();
  }
  return out;
}

// Returns the result of write_parts_atomically; save_state treats a nonzero result as an errno for
// strerror.
int write_state_file(const char* path, std::span<const uint8_t> image, std::span<const uint8_t> record,
                     std::string_view layout) {
  const StateFileFrame frame = state_file_frame(image.size(), record.size(), layout.size());
  return write_parts_atomically(
      path, {frame.head, image, frame.record_length, record, frame.layout_length, layout_bytes(layout)});
}

vexlor::Result<StateFile> parse_state_file(const std::string& name, std::span<const uint8_t> bytes,
                                           size_t replay_size) {
  // A file without the magic is accepted only when it is exactly the replay size. It is then taken
  // as a bare replay image with no record or layout.
  if (!has_header(bytes)) {
    if (bytes.size() == replay_size) return StateFile{{bytes.begin(), bytes.end()}, {}, true, {}};
    return problem(name, "not a quillfen state file");
  }
  std::string failure;
  vexlor::ByteReader in{bytes, &failure, "its header", sizeof state_magic};
  uint32_t version = 0;
  uint64_t length = 0;
  StateFile state;
  if (!in.take_u32(&version)) return problem(name, "truncated (it ends in its header)");
  if (version != 1 && version != state_version)
    return problem(name, "a state file of version " + std::to_string(version) + "; this quillfen reads versions 1 and " +
                             std::to_string(state_version));
  if (!in.take_u64(&length)) return problem(name, "truncated (it ends in its header)");
  // Version 1 holds an image of the loading module's layout; version 2 may
  // hold another, which its layout then describes.
  if (version == 1 && length != replay_size) return another_build(name, length, replay_size);
  // Version 2 limits the image only by the bytes remaining, because its layout may describe
  // another size; read_layout checks the size afterwards.
  if (!in.take_bytes(length, version == 1 ? replay_size : in.remaining(), &state.replay_image))
    return problem(name, "truncated (it ends in the replay image)");
  if (!in.take_blob(in.remaining(), &state.runtime_record))
    return problem(name, "truncated (it ends in the graphics runtime's record)");
  // A version 1 file ends after the record, while a version 2 file continues with its layout.
  if (version == state_version)
    if (auto layout = read_layout(name, in, state, replay_size); !layout) return vexlor::error(layout.error());
  // Trailing bytes are rejected, so a file must end exactly where its last section ends.
  if (in.remaining() != 0) return problem(name, "damaged (" + std::to_string(in.remaining()) + " bytes after its end)");
  return state;
}

vexlor::Result<StateFile> read_state_file(const std::string& path, const ModuleEntries& entries) {
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  // A size of zero or less is refused before the cast to size_t, which would turn a negative size
  // into a huge one.
  const int32_t replay_size = entries.replay_size();
  if (replay_size <= 0)
    return vexlor::error("the game module reports a replay image of " + std::to_string(replay_size) + " bytes");
  return parse_state_file(path, *bytes, static_cast<size_t>(replay_size));
}

vexlor::Status load_state(const ModuleHost& host, const std::string& path, const StateFile& state) {
  // A bare image restores the game state only. Otherwise the runtime record is restored first, and
  // if that fails the game state is not touched.
  if (state.bare_replay_image) {
    say(path + " holds the game's replay image alone (a state file of an older quillfen): the game is restored, "
        "but not its sprites, fonts, texts and sounds");
  } else if (auto restored = restore_runtime_record(host.runtime, state.runtime_record); !restored) {
    return vexlor::error("cannot restore " + path + ": " + restored.error());
  }
  const auto restored = restore_state(host, state.replay_image, state.layout);
  if (!restored) return vexlor::error("cannot restore " + path + ": " + restored.error());
  // When the file's layout differs from this module's, the message returned by restore_state is
  // shown.
  if (!state.layout.empty() && state.layout != host.layout) say(path + ": " + *restored);
  return {};
}

// The image and the record are both produced before the write, so a failure in either one returns
// before anything is written to path.
vexlor::Status save_state(const ModuleHost& host, const std::string& path) {
  auto image = write_replay_image(host.entries);
  if (!image) return vexlor::error(image.error());
  auto record = write_runtime_record(host.runtime);
  if (!record) return vexlor::error(record.error());
  if (const int failure = write_state_file(path.c_str(), *image, *record, host.layout); failure != 0)
    return vexlor::error("cannot write " + path + ": " + std::strerror(failure));
  return {};
}

}  // namespace quillfen_host
