// The resource record of runtime_record.h: the runtime's tables gathered
// into one plain record, written as tagged sections, read back with every
// length and number checked, and restored in two steps so that a refused
// record changes nothing: first every file is read and decoded again (and
// the fonts opened), then everything the runtime holds is released and the
// recorded resources are put in under their own numbers.
#include "vexlor_graphics_host.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "asset_tasks.hpp"
#include "audio_mixer.hpp"
#include "exports.hpp"
#include "little_endian.hpp"
#include "host_frame.hpp"
#include "runtime_lock.hpp"
#include "sprite_store.hpp"
#include "text_cache.hpp"

namespace vexlor_graphics {

namespace {

// The eight bytes every record starts with; decode and resource_bytes compare them before reading
// anything else, so a buffer of another kind is refused at once with its own message rather than
// failing somewhere inside a section.
constexpr char record_magic[8] = {'V', 'E', 'X', 'L', 'O', 'R', 'R', 'T'};
// Only this exact version is read; decode and resource_bytes refuse any other number, so a change
// to any payload layout below must raise it.
constexpr uint32_t record_version = 1;

using graphics_audio::SoundKind;
using graphics_audio::SoundRecord;
using graphics_audio::SoundTable;

// Everything the record holds.
struct RuntimeRecord {
  HostClock clock{};
  SpriteTable sprites{};
  // One table feeds two sections: font_payload and text_payload both write from it, and read_fonts
  // and read_text_runs fill the two halves of the same table on the way back.
  TextTable texts{};
  SoundTable sounds{};
  AssetTaskTable tasks{};
};

// The sections, in the order they are written.
struct Section {
  // Four bytes with no terminator, written with put_tag and compared with memcmp, never read as a
  // C string.
  char tag[4];
  // Becomes the reader's context while the section is opened, so every failure message says which
  // section it came from.
  const char* name;
};

constexpr Section clock_section{{'C', 'L', 'C', 'K'}, "the clock"};
constexpr Section sprite_section{{'S', 'P', 'R', 'T'}, "the sprites"};
constexpr Section font_section{{'F', 'O', 'N', 'T'}, "the fonts"};
constexpr Section text_section{{'T', 'E', 'X', 'T'}, "the text runs"};
constexpr Section sound_section{{'S', 'O', 'N', 'D'}, "the sounds"};
constexpr Section task_section{{'T', 'A', 'S', 'K'}, "the asset tasks"};

// The asset worker adds a sound it loaded to the mixer before its task holds
// it, so the tasks are listed first: every sound a task holds is then in the
// sound table listed after.
RuntimeRecord current_record() {
  AssetTaskTable tasks = asset_task_table();
  // Braced initialisers are evaluated left to right, so calling asset_task_table() inline would
  // take the tasks last; taking them into the local beforehand keeps the order the comment above
  // needs.
  return RuntimeRecord{host_clock(), sprite_table(), text_table(), graphics_audio::sound_table(), std::move(tasks)};
}

// ---- writing ------------------------------------------------------------------

using vexlor::Bytes;
using vexlor::put_i32;
using vexlor::put_text;
using vexlor::put_u32;
using vexlor::put_u64;
using vexlor::put_u8;

// Each section is its tag, a u32 payload length, then the payload; the length lets open_section
// cut out a reader of its own and lets resource_bytes step over sections without reading their
// entries.
void put_section(Bytes& out, const Section& section, const Bytes& payload) {
  vexlor::put_tag(out, {section.tag, 4});
  put_u32(out, static_cast<uint32_t>(payload.size()));
  vexlor::put_bytes(out, payload);
}

Bytes clock_payload(const HostClock& clock) {
  Bytes out;
  put_u32(out, clock.next_tick_index);
  put_u64(out, static_cast<uint64_t>(clock.elapsed_us));
  return out;
}

// Entries go out as handle, width, height, group, path; read_sprites takes them in the same order,
// so a field added here must be added there and the version raised.
Bytes sprite_payload(const SpriteTable& table) {
  Bytes out;
  put_i32(out, table.next_handle);
  put_u32(out, static_cast<uint32_t>(table.sprites.size()));
  for (const SpriteRecord& sprite : table.sprites) {
    put_i32(out, sprite.handle);
    put_i32(out, sprite.width);
    put_i32(out, sprite.height);
    put_u64(out, sprite.group_id);
    put_text(out, sprite.path);
  }
  return out;
}

Bytes font_payload(const TextTable& table) {
  Bytes out;
  put_i32(out, table.last_font_id);
  put_u32(out, static_cast<uint32_t>(table.fonts.size()));
  for (const FontRecord& font : table.fonts) {
    put_i32(out, font.id);
    put_i32(out, font.size);
    put_text(out, font.path);
  }
  return out;
}

Bytes text_payload(const TextTable& table) {
  Bytes out;
  put_i32(out, table.last_run_id);
  put_u32(out, static_cast<uint32_t>(table.runs.size()));
  for (const TextRunRecord& run : table.runs) {
    put_i32(out, run.id);
    put_i32(out, run.font);
    put_u64(out, run.references);
    put_text(out, run.text);
  }
  return out;
}

// The kind goes out as one byte; take_sound_kind refuses any byte above the value of
// SoundKind::music.
Bytes sound_payload(const SoundTable& table) {
  Bytes out;
  put_i32(out, table.last_sound);
  put_i32(out, table.last_voice);
  put_u32(out, static_cast<uint32_t>(table.sounds.size()));
  for (const SoundRecord& sound : table.sounds) {
    put_i32(out, sound.handle);
    put_u8(out, static_cast<uint8_t>(sound.kind));
    put_text(out, sound.path);
  }
  return out;
}

Bytes task_payload(const AssetTaskTable& table) {
  Bytes out;
  put_i32(out, table.last_number);
  put_u64(out, table.requests);
  put_u32(out, static_cast<uint32_t>(table.tasks.size()));
  for (const AssetTaskRecord& task : table.tasks) {
    put_i32(out, task.number);
    put_u8(out, static_cast<uint8_t>(task.kind));
    put_u8(out, static_cast<uint8_t>(task.state));
    put_i32(out, task.width);
    put_i32(out, task.height);
    put_u64(out, task.group_id);
    put_u64(out, task.order);
    put_i32(out, task.handle);
    put_text(out, task.path);
  }
  return out;
}

// The six sections always appear in this fixed order after the magic and version; decode expects
// exactly this order, and resource_bytes relies on the clock coming first.
Bytes encode(const RuntimeRecord& record) {
  Bytes out(record_magic, record_magic + sizeof record_magic);
  put_u32(out, record_version);
  put_section(out, clock_section, clock_payload(record.clock));
  put_section(out, sprite_section, sprite_payload(record.sprites));
  put_section(out, font_section, font_payload(record.texts));
  put_section(out, text_section, text_payload(record.texts));
  put_section(out, sound_section, sound_payload(record.sounds));
  put_section(out, task_section, task_payload(record.tasks));
  return out;
}

// ---- reading ------------------------------------------------------------------

using Reader = vexlor::ByteReader;

// A file path: not empty, and no NUL inside, which would name another file.
bool take_path(Reader& in, std::string* path) {
  if (!in.take_text(path)) return false;
  // A path that fails here makes the whole record refused, so a record never reaches
  // prepare_sprites or prepare_sounds with such a path.
  if (path->empty() || path->find('\0') != std::string::npos)
    return in.fail("a path in " + in.context + " is unusable");
  return true;
}

// The next section, which must be `section`; its payload as a reader of its own.
bool open_section(Reader& in, const Section& section, Reader* payload) {
  const uint8_t* tag = nullptr;
  uint32_t length = 0;
  // Set before any byte is taken, so a record cut short in the tag or the length is reported
  // against this section.
  in.context = section.name;
  if (!in.take(4, &tag)) return false;
  if (std::memcmp(tag, section.tag, 4) != 0)
    return in.fail("where " + std::string(section.name) + " should begin there is another section");
  // The payload reader covers exactly the stated length and the outer reader moves past it, so a
  // section whose reader stops early is caught by close_section instead of shifting where the next
  // tag is looked for.
  return in.take_u32(&length) && in.take_part(length, section.name, payload);
}

bool close_section(Reader& payload) {
  if (payload.failed()) return false;
  // Bytes left unread mean the payload is longer than its entries: a sprite section with a count
  // of 1 but two entries' worth of bytes is refused here.
  if (payload.remaining() != 0)
    return payload.fail(std::to_string(payload.remaining()) + " bytes left over in " + payload.context);
  return true;
}

// Reads `count` entries with `read_entry`.
template <class Entry, class ReadEntry>
bool take_entries(Reader& in, std::vector<Entry>* entries, ReadEntry read_entry) {
  uint32_t count = 0;
  if (!in.take_u32(&count)) return false;
  // The count is not trusted for an up-front reserve: a forged count in the billions allocates
  // nothing extra and fails as soon as the payload's bytes run out.
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry{};
    if (!read_entry(in, &entry)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

// The clock goes back onto a steady clock counting nanoseconds in 64 bits: a
// time beyond a century would not fit, and no game runs that long.
constexpr uint64_t max_elapsed_us = uint64_t{100} * 366 * 24 * 3600 * 1000000;

bool read_clock(Reader& in, HostClock* clock) {
  uint64_t elapsed = 0;
  if (!in.take_u32(&clock->next_tick_index) || !in.take_u64(&elapsed)) return false;
  // The cap is 100 × 366 × 24 × 3600 × 10^6 = 3,162,240,000,000,000 µs, about 3.16 × 10^18 ns,
  // below the roughly 9.22 × 10^18 a signed 64-bit count holds; it also keeps the cast to int64_t
  // below exact.
  if (elapsed > max_elapsed_us) return in.fail("the clock says more than a hundred years have passed");
  clock->elapsed_us = static_cast<int64_t>(elapsed);
  return true;
}

bool read_sprites(Reader& in, SpriteTable* table) {
  // Width and height are only read here; prepare_sprites judges them later with
  // sprite_request_problem, as for a fresh request.
  return in.take_i32(&table->next_handle) && take_entries(in, &table->sprites, [](Reader& r, SpriteRecord* sprite) {
           return r.take_i32(&sprite->handle) && r.take_i32(&sprite->width) && r.take_i32(&sprite->height) &&
                  r.take_u64(&sprite->group_id) && take_path(r, &sprite->path);
         });
}

bool read_fonts(Reader& in, TextTable* table) {
  return in.take_i32(&table->last_font_id) && take_entries(in, &table->fonts, [](Reader& r, FontRecord* font) {
           return r.take_i32(&font->id) && r.take_i32(&font->size) && take_path(r, &font->path);
         });
}

bool read_text_runs(Reader& in, TextTable* table) {
  return in.take_i32(&table->last_run_id) && take_entries(in, &table->runs, [](Reader& r, TextRunRecord* run) {
           // A run's text is taken with take_text rather than take_path, so it may be empty or
           // hold a NUL.
           return r.take_i32(&run->id) && r.take_i32(&run->font) && r.take_u64(&run->references) &&
                  r.take_text(&run->text);
         });
}

bool take_sound_kind(Reader& in, SoundKind* kind) {
  uint8_t value = 0;
  if (!in.take_u8(&value)) return false;
  // Every byte from 0 up to the value of music is accepted, so this check relies on music being
  // the highest kind.
  if (value > static_cast<uint8_t>(SoundKind::music)) return in.fail("a sound of no known kind");
  *kind = static_cast<SoundKind>(value);
  return true;
}

bool read_sounds(Reader& in, SoundTable* table) {
  return in.take_i32(&table->last_sound) && in.take_i32(&table->last_voice) &&
         take_entries(in, &table->sounds, [](Reader& r, SoundRecord* sound) {
           return r.take_i32(&sound->handle) && take_sound_kind(r, &sound->kind) && take_path(r, &sound->path);
         });
}

bool take_task_kind_and_state(Reader& in, AssetTaskRecord* task) {
  uint8_t kind = 0;
  uint8_t state = 0;
  if (!in.take_u8(&kind) || !in.take_u8(&state)) return false;
  if (kind > static_cast<uint8_t>(AssetTaskKind::audio)) return in.fail("an asset task of no known kind");
  // The state must lie in the closed range from pending to cancelled; the kind, like the sound
  // kind, is bounded by its last enumerator, audio.
  if (state < static_cast<uint8_t>(VEXLOR_ASSET_TASK_PENDING) ||
      state > static_cast<uint8_t>(VEXLOR_ASSET_TASK_CANCELLED))
    return in.fail("an asset task in no known state");
  task->kind = static_cast<AssetTaskKind>(kind);
  task->state = static_cast<VexlorAssetTaskState>(state);
  return true;
}

bool read_tasks(Reader& in, AssetTaskTable* table) {
  return in.take_i32(&table->last_number) && in.take_u64(&table->requests) &&
         take_entries(in, &table->tasks, [](Reader& r, AssetTaskRecord* task) {
           return r.take_i32(&task->number) && take_task_kind_and_state(r, task) && r.take_i32(&task->width) &&
                  r.take_i32(&task->height) && r.take_u64(&task->group_id) && r.take_u64(&task->order) &&
                  r.take_i32(&task->handle) && take_path(r, &task->path);
         });
}

template <class Table, class ReadPayload>
bool read_section(Reader& in, const Section& section, Table* table, ReadPayload read_payload) {
  // The payload reader shares the outer reader's error string, so a failure inside any section
  // lands in the message decode was given.
  Reader payload{{}, in.error, {}};
  // The calls short-circuit: a section that fails to open is not read, and a payload that fails to
  // read is not closed.
  return open_section(in, section, &payload) && read_payload(payload, table) && close_section(payload);
}

bool decode(const uint8_t* bytes, size_t length, RuntimeRecord* record, std::string* error) {
  Reader in{{bytes, length}, error, "the header"};
  const uint8_t* magic = nullptr;
  uint32_t version = 0;
  if (length < sizeof record_magic || std::memcmp(bytes, record_magic, sizeof record_magic) != 0)
    return in.fail("not a resource record of the graphics runtime");
  // Taking the magic again only moves the reader past it; the comparison above already refused a
  // mismatch.
  if (!in.take(sizeof record_magic, &magic) || !in.take_u32(&version)) return false;
  if (version != record_version)
    return in.fail("a record of version " + std::to_string(version) + "; this graphics runtime reads version " +
                        std::to_string(record_version));
  // The font and text-run sections both write into record->texts, the second adding runs beside
  // the fonts the first filled.
  const bool read = read_section(in, clock_section, &record->clock, read_clock) &&
                    read_section(in, sprite_section, &record->sprites, read_sprites) &&
                    read_section(in, font_section, &record->texts, read_fonts) &&
                    read_section(in, text_section, &record->texts, read_text_runs) &&
                    read_section(in, sound_section, &record->sounds, read_sounds) &&
                    read_section(in, task_section, &record->tasks, read_tasks);
  if (!read) return false;
  // Anything after the task section is refused, so two records can only match in length if they
  // match in framing.
  if (in.remaining() != 0) return in.fail(std::to_string(in.remaining()) + " bytes after the last section");
  return true;
}

// ---- consistency ----------------------------------------------------------------

// Numbers issued by a table: above 0 and each once.
template <class Entry, class NumberOf>
bool numbers_valid(const std::vector<Entry>& entries, const char* what, NumberOf number_of, std::string* error) {
  // Every number must be positive and appear once: sprites numbered 1, 3, 3 are refused as "two
  // sprites numbered 3", and a sound numbered 0 as below 1.
  std::set<int32_t> seen;
  for (const Entry& entry : entries) {
    const int32_t number = number_of(entry);
    if (number <= 0) {
      *error = std::string(what) + " numbered " + std::to_string(number) + " (numbers are above 0)";
      return false;
    }
    if (!seen.insert(number).second) {
      *error = std::string("two ") + what + "s numbered " + std::to_string(number);
      return false;
    }
  }
  return true;
}

bool counters_valid(const RuntimeRecord& r, std::string* error) {
  // The sprites' next handle must be 1 or more, while the other counters may be 0.
  if (r.sprites.next_handle <= 0 || r.texts.last_font_id < 0 || r.texts.last_run_id < 0 || r.sounds.last_sound < 0 ||
      r.sounds.last_voice < 0 || r.tasks.last_number < 0) {
    *error = "a table's next number is below 1";
    return false;
  }
  // A record cannot hold more asset tasks than asset_task_limit allows.
  if (r.tasks.tasks.size() > asset_task_limit) {
    *error = "more asset tasks than the table holds";
    return false;
  }
  for (const TextRunRecord& run : r.texts.runs) {
    if (run.references == 0) {
      *error = "text run " + std::to_string(run.id) + " has no references";
      return false;
    }
  }
  return true;
}

// A finished task holds its sound, or its sprite once the sprite is on a
// page; every other task holds nothing.
bool task_holdings_valid(const RuntimeRecord& r, std::string* error) {
  std::set<int32_t> sprites;
  std::set<int32_t> sounds;
  for (const SpriteRecord& sprite : r.sprites.sprites) sprites.insert(sprite.handle);
  for (const SoundRecord& sound : r.sounds.sounds) sounds.insert(sound.handle);
  for (const AssetTaskRecord& task : r.tasks.tasks) {
    // A task that is not finished is valid only with handle 0. A finished sprite task may hold 0
    // or a recorded sprite; a finished sound task must hold a recorded sound, so with handle 0 it
    // is refused, as numbers_valid has already refused a sound numbered 0.
    bool valid = task.handle == 0;
    if (task.state == VEXLOR_ASSET_TASK_FINISHED)
      valid =
          task.kind == AssetTaskKind::sprite ? valid || sprites.contains(task.handle) : sounds.contains(task.handle);
    if (!valid) {
      *error = "asset task " + std::to_string(task.number) + " holds " + std::to_string(task.handle) +
               ", which the record does not hold";
      return false;
    }
  }
  return true;
}

bool consistent(const RuntimeRecord& r, std::string* error) {
  const auto number = [](const auto& entry) { return entry.handle; };
  const auto id = [](const auto& entry) { return entry.id; };
  // Numbering is checked first, so counters_valid and task_holdings_valid can rely on positive,
  // unique numbers.
  return numbers_valid(r.sprites.sprites, "sprite", number, error) && numbers_valid(r.texts.fonts, "font", id, error) &&
         numbers_valid(r.texts.runs, "text run", id, error) && numbers_valid(r.sounds.sounds, "sound", number, error) &&
         numbers_valid(
             r.tasks.tasks, "asset task", [](const AssetTaskRecord& task) { return task.number; }, error) &&
         counters_valid(r, error) && task_holdings_valid(r, error);
}

// ---- restoring ------------------------------------------------------------------

// Every file the record names, read and decoded again before anything is
// released.
struct PreparedRecord {
  // Holds the decoded pixels and sounds until every file has been read; if a later step fails the
  // whole object is dropped and the runtime keeps what it had.
  std::vector<RestoredSprite> sprites;
  std::vector<graphics_audio::PreparedSound> sounds;
  std::vector<RestoredAssetTask> tasks;
};

bool prepare_sprites(const SpriteTable& table, PreparedRecord* prepared, std::string* error) {
  for (const SpriteRecord& sprite : table.sprites) {
    // The same check a fresh sprite request gets, run before decoding so an unusable size or path
    // gives its own message.
    const std::string problem = sprite_request_problem(sprite.path.c_str(), sprite.width, sprite.height);
    if (!problem.empty()) {
      *error = "sprite " + std::to_string(sprite.handle) + ": " + problem;
      return false;
    }
    DecodedSprite decoded = decode_sprite(sprite.path.c_str(), sprite.width, sprite.height);
    // decode_sprite reports failure by leaving pixels null and giving its reason, which is passed
    // on unchanged.
    if (decoded.pixels == nullptr) {
      *error = decoded.error;
      return false;
    }
    prepared->sprites.push_back(RestoredSprite{sprite.handle, std::move(decoded), sprite.group_id});
  }
  return true;
}

bool prepare_sounds(const SoundTable& table, PreparedRecord* prepared, std::string* error) {
  for (const SoundRecord& sound : table.sounds) {
    // prepare_sound writes its own reason into error, so nothing is added here.
    std::optional<graphics_audio::PreparedSound> read = graphics_audio::prepare_sound(sound, error);
    if (!read) return false;
    prepared->sounds.push_back(std::move(*read));
  }
  return true;
}

bool prepare_tasks(const AssetTaskTable& table, PreparedRecord* prepared, std::string* error) {
  for (const AssetTaskRecord& task : table.tasks) {
    std::optional<RestoredAssetTask> restored = prepare_asset_task(task, error);
    if (!restored) return false;
    prepared->tasks.push_back(std::move(*restored));
  }
  return true;
}

bool restore(const uint8_t* bytes, size_t length, std::string* error) {
  RuntimeRecord record;
  PreparedRecord prepared;
  // Every step that can refuse comes first, with replace_texts as the last of them; the replace_
  // calls after it return nothing, so once they start the record is taken.
  if (!decode(bytes, length, &record, error) || !consistent(record, error) ||
      !prepare_sprites(record.sprites, &prepared, error) || !prepare_sounds(record.sounds, &prepared, error) ||
      !prepare_tasks(record.tasks, &prepared, error) || !replace_texts(record.texts, error))
    return false;
  // The tasks go first: what they hold now is released with them.
  replace_asset_tasks(std::move(prepared.tasks), record.tasks.last_number, record.tasks.requests);
  // The sprites are replaced only after the tasks, following the comment above.
  replace_sprites(std::move(prepared.sprites), record.sprites.next_handle);
  graphics_audio::replace_sounds(std::move(prepared.sounds), record.sounds.last_sound, record.sounds.last_voice);
  // Pending tasks are started only once the sprite and sound tables hold the record's entries.
  start_pending_asset_tasks();
  // The clock goes last, so the next frame reports the recorded tick index and time.
  set_host_clock(record.clock);
  return true;
}

// The bytes of a record after its clock section: its resources. Nothing when
// the bytes are not framed as a record of this version (its sections in
// order, each as long as it says, nothing after the last).
std::optional<std::span<const uint8_t>> resource_bytes(const uint8_t* bytes, uint64_t length) {
  // Only the framing is checked here, not the entries inside the sections.
  if (bytes == nullptr || length < sizeof record_magic || std::memcmp(bytes, record_magic, sizeof record_magic) != 0)
    return std::nullopt;
  std::string error;
  // The reader starts just after the magic, which was compared above.
  Reader in{{bytes, static_cast<size_t>(length)}, &error, "the header", sizeof record_magic};
  uint32_t version = 0;
  Reader section{{}, &error, {}};
  if (!in.take_u32(&version) || version != record_version || !open_section(in, clock_section, &section))
    return std::nullopt;
  // The resources begin right after the clock section, so two records of the same resources taken
  // at different ticks still compare equal.
  const size_t resources = in.at;
  for (const Section* next : {&sprite_section, &font_section, &text_section, &sound_section, &task_section})
    if (!open_section(in, *next, &section)) return std::nullopt;
  if (in.remaining() != 0) return std::nullopt;
  return std::span(bytes + resources, static_cast<size_t>(length) - resources);
}

void copy_message(const std::string& text, char* message, uint64_t capacity) {
  if (message == nullptr || capacity == 0) return;
  // Leaves room for the terminator: with capacity 5, "no record given" is cut to "no r" and a NUL.
  const size_t length = std::min<uint64_t>(text.size(), capacity - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

}  // namespace

}  // namespace vexlor_graphics

using namespace vexlor_graphics;

// The tables are gathered and encoded under the lock; the length comes back whether or not
// anything was copied, so a capacity one byte short copies nothing and returns the full length.
extern "C" uint64_t vexlor_runtime_record_write(uint8_t* destination, uint64_t capacity) noexcept {
  try {
    RuntimeLock hold(runtime_mutex);
    const Bytes record = encode(current_record());
    if (destination != nullptr && capacity >= record.size()) std::memcpy(destination, record.data(), record.size());
    return record.size();
  } catch (const std::exception&) {
    // An exception while gathering or encoding, such as std::bad_alloc, yields 0, the length no
    // record can have.
    return 0;
  }
}

extern "C" int32_t vexlor_runtime_record_restore(const uint8_t* record, uint64_t length, char* message,
                                                 uint64_t message_capacity) noexcept {
  std::string error;
  bool restored = false;
  try {
    // A null record of length 0 passes this check and reaches decode, which refuses it as shorter
    // than the magic.
    if (record == nullptr && length != 0) {
      error = "no record given";
    } else {
      // The lock is taken only around restore, so a refused null pointer never waits for it.
      RuntimeLock hold(runtime_mutex);
      restored = restore(record, length, &error);
    }
  } catch (const std::exception& failure) {
    // Any exception out of decoding, preparing or replacing becomes the message; restored stays
    // false.
    error = std::string("cannot restore the record: ") + failure.what();
  }
  // The message buffer is written only on refusal; after a success it is left as the caller gave
  // it.
  if (!restored) copy_message(error, message, message_capacity);
  return restored ? 1 : 0;
}

extern "C" int32_t vexlor_runtime_records_same_resources(const uint8_t* a, uint64_t a_length, const uint8_t* b,
                                                         uint64_t b_length) noexcept {
  // The runtime lock is not taken: only the two caller buffers are read.
  const auto first = resource_bytes(a, a_length);
  const auto second = resource_bytes(b, b_length);
  // Returns 1 only when both buffers are framed as records of this version and their bytes after
  // the clock section are equal; a malformed buffer on either side gives 0.
  return first && second && std::ranges::equal(*first, *second) ? 1 : 0;
}
