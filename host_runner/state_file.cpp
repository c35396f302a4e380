/*
 * Saves and restores a snapshot of the game made of an 8-byte tag, a 4-byte version, and two parts
 * each preceded by an 8-byte length, all little-endian: the module's replay image, then the
 * graphics runtime's record. Saving builds these bytes with state_file_bytes and writes them
 * atomically. Reading checks the tag, the version, that the image length equals the size the
 * module reports, that each part is whole, and that no bytes trail. A file without the tag but
 * exactly one image long is accepted as a bare image. load_state restores the runtime record
 * before the replay image.
 */
#include "state_file.hpp"

#include <cstdio>
#include <cstring>

#include "file_io.hpp"

namespace quillfen_host {

namespace {

constexpr char state_magic[8] = {'Q', 'U', 'I', 'L', 'L', 'F', 'E', 'N'};
constexpr uint32_t state_version = 1;

// Writes the low byte first: value 1 with 4 bytes becomes 01 00 00 00.
void put_little_endian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_part(std::vector<uint8_t>& out, const std::vector<uint8_t>& part) {
  // Each part is preceded by its length as 8 little-endian bytes.
  put_little_endian(out, part.size(), 8);
  out.insert(out.end(), part.begin(), part.end());
}

// Reads the file front to back; the first shortfall names the part it cut.
struct StateReader {
  std::span<const uint8_t> bytes;
  // Offset of the next unread byte; each take checks the remaining bytes before advancing, so it
  // stays at or below the size.
  size_t at;
};

bool take_number(StateReader& in, int bytes, uint64_t* value) {
  // The subtraction cannot wrap, because at never passes the size.
  if (in.bytes.size() - in.at < static_cast<size_t>(bytes)) return false;
  *value = 0;
  // Walks from the highest byte down, shifting left, which rebuilds the little-endian value: 01 00
  // 00 00 gives 1.
  for (int i = bytes - 1; i >= 0; --i) *value = *value << 8 | in.bytes[in.at + static_cast<size_t>(i)];
  in.at += static_cast<size_t>(bytes);
  return true;
}

bool take_part(StateReader& in, uint64_t length, std::vector<uint8_t>* part) {
  // Comparing against the remaining byte count lets a huge stated length fail instead of reading
  // past the end.
  if (in.bytes.size() - in.at < length) return false;
  const auto start = in.bytes.begin() + static_cast<std::ptrdiff_t>(in.at);
  part->assign(start, start + static_cast<std::ptrdiff_t>(length));
  in.at += static_cast<size_t>(length);
  return true;
}

bool has_header(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof state_magic && std::memcmp(bytes.data(), state_magic, sizeof state_magic) == 0;
}

vexlor::Error problem(const std::string& name, const std::string& what) { return vexlor::error(name + ": " + what); }

}  // namespace

std::vector<uint8_t> state_file_bytes(const StateFile& state) {
  std::vector<uint8_t> out(state_magic, state_magic + sizeof state_magic);
  put_little_endian(out, state_version, 4);
  put_part(out, state.replay_image);
  put_part(out, state.runtime_record);
  return out;
}

vexlor::Result<StateFile> parse_state_file(const std::string& name, std::span<const uint8_t> bytes,
                                           size_t replay_size) {
  if (!has_header(bytes)) {
    // A bare image carries no runtime record and sets the bare flag, which load_state checks.
    if (bytes.size() == replay_size) return StateFile{{bytes.begin(), bytes.end()}, {}, true};
    return problem(name, "not a quillfen state file");
  }
  // Reading starts just after the tag.
  StateReader in{bytes, sizeof state_magic};
  uint64_t version = 0;
  uint64_t length = 0;
  StateFile state;
  if (!take_number(in, 4, &version)) return problem(name, "truncated (it ends in its header)");
  if (version != state_version)
    return problem(name, "a state file of version " + std::to_string(version) + "; this quillfen reads version " +
                             std::to_string(state_version));
  if (!take_number(in, 8, &length)) return problem(name, "truncated (it ends in its header)");
  // The image length must match this module's exactly, which rejects files from another build
  // before any image bytes are read.
  if (length != replay_size)
    return problem(name, "made by another build of the game (replay image of " + std::to_string(length) +
                             " bytes, this game's has " + std::to_string(replay_size) + ")");
  if (!take_part(in, length, &state.replay_image)) return problem(name, "truncated (it ends in the replay image)");
  // The runtime record's length is bounded only by the bytes that remain.
  if (!take_number(in, 8, &length) || !take_part(in, length, &state.runtime_record))
    return problem(name, "truncated (it ends in the graphics runtime's record)");
  // Leftover bytes after the record make the file count as damaged rather than being ignored.
  if (in.at != bytes.size())
    return problem(name, "damaged (" + std::to_string(bytes.size() - in.at) + " bytes after its end)");
  return state;
}

vexlor::Result<StateFile> read_state_file(const std::string& path, const ModuleEntries& entries) {
  auto bytes = read_whole_file(path);
  if (!bytes) return vexlor::error(bytes.error());
  const int32_t replay_size = entries.replay_size();
  // Zero or negative sizes are rejected before the cast to size_t.
  if (replay_size <= 0)
    return vexlor::error("the game module reports a replay image of " + std::to_string(replay_size) + " bytes");
  return parse_state_file(path, *bytes, static_cast<size_t>(replay_size));
}

vexlor::Status load_state(const ModuleHost& host, const std::string& path, const StateFile& state) {
  if (state.bare_replay_image) {
    // A bare image only warns: the runtime record is not restored, and the image is still loaded
    // below.
    std::fprintf(stderr,
                 "quillfen: %s holds the game's replay image alone (a state file of an older quillfen): the game "
                 "is restored, but not its sprites, fonts, texts and sounds\n",
                 path.c_str());
  } else if (auto restored = restore_runtime_record(host.runtime, state.runtime_record); !restored) {
    return vexlor::error("cannot restore " + path + ": " + restored.error());
  }
  // The replay image is restored only after the runtime record has succeeded.
  if (auto restored = restore_replay_image(host.entries, state.replay_image); !restored)
    return vexlor::error("cannot restore " + path + ": " + restored.error());
  return {};
}

vexlor::Status save_state(const ModuleHost& host, const std::string& path) {
  auto image = write_replay_image(host.entries);
  if (!image) return vexlor::error(image.error());
  // The image step is split out so a caller that already holds an image can call
  // save_state_with_image directly.
  return save_state_with_image(host.runtime, std::move(*image), path);
}

vexlor::Status save_state_with_image(const RuntimeEntries& runtime, std::vector<uint8_t> image,
                                     const std::string& path) {
  auto record = write_runtime_record(runtime);
  if (!record) return vexlor::error(record.error());
  return write_file_atomically(path, state_file_bytes(StateFile{std::move(image), std::move(*record), false}));
}

}  // namespace quillfen_host
