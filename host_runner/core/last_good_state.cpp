#include "last_good_state.hpp"

#include <algorithm>

#include "crash_guard.hpp"

namespace quillfen_host {

void remember_good_state(LastGoodState& state, const ModuleHost& host, int64_t next_frame) {
  const size_t next = 1 - state.current;
  std::vector<uint8_t>& image = state.images[next];
  image.resize(static_cast<size_t>(std::max(host.entries.replay_size(), 0)));
  host.entries.replay_write(image.data(), static_cast<int32_t>(image.size()));
  // Without a record the state would not load again; the last one stays.
  if (!write_runtime_record_into(host.runtime, state.records[next])) state.records[next] = state.records[state.current];
  // A copy, since a swap replaces the module's layout; the same text is not copied again.
  if (state.layouts[next] != host.layout) state.layouts[next] = host.layout;
  state.current = next;
  keep_for_crash(image, state.records[next], state.layouts[next], next_frame);
}

std::span<const uint8_t> good_image(const LastGoodState& state) { return state.images[state.current]; }

std::span<const uint8_t> good_record(const LastGoodState& state) { return state.records[state.current]; }

}  // namespace quillfen_host
