/*
 * Tests the preference store, which saves 32-bit integers and printable ASCII text under a storage
 * root with one file per namespace and key, and the clipboard helpers that pass text to the
 * graphics runtime. Each fixture test gets a fresh temporary root through
 * set_preference_storage_root and checks the files directly with read_file and write_file. Handles
 * given to the save and load entry points come from text, which registers the bytes as a literal
 * under their key. Fault-injecting replacements for preference_file_ops share the global plan and
 * check, before every file-system call, that the final file still holds a whole value. TearDown
 * puts the system ops back.
 */
#include "preferences.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fnv.hpp"
#include "registry.hpp"
#include "text.hpp"

using namespace vexlor;
namespace fs = std::filesystem;

namespace {

// A text handle: the literal of that text.
int32_t text(const std::string& bytes) {
  // The handle is key_of the bytes, so calling text twice with the same bytes gives the same
  // handle and registers the same literal again.
  const int32_t id = key_of(bytes);
  upsert_jit_string_literal(id, bytes);
  return id;
}

// Reads the whole file as bytes and returns nullopt when it cannot be opened, so tests can tell a
// missing file from an empty one.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Creates the parent directories first, so a test can plant a file in a namespace directory that
  // no save has made yet.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test keeps its files in a directory of its own.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so each test gets a
    // directory no other run uses.
    std::string pattern = (fs::temp_directory_path() / "quillfen_prefs_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Points the store at the new directory; every path the tests expect is built under root_.
    set_preference_storage_root(root_.string());
  }
  void TearDown() override {
    // Tests swap in fault-injecting or slow file ops, and restoring them here also covers a test
    // that stopped early on a failed ASSERT.
    preference_file_ops = system_preference_file_ops;
    set_preference_storage_root(std::nullopt);
    fs::remove_all(root_);
  }
  // Where a save in namespace game puts a key, with the type as its extension, e.g. best.i32.
  fs::path file(const std::string& name) const { return root_ / "game" / name; }
  std::vector<fs::path> files_in_namespace() const {
    std::vector<fs::path> names;
    // Keeps only filenames, so expectations compare against plain names; iterating throws if no
    // save has created the game directory.
    for (const auto& entry : fs::directory_iterator(root_ / "game")) names.push_back(entry.path().filename());
    return names;
  }
  fs::path root_;
};

TEST_F(Preferences, NamesAreOneTo63LettersDigitsUnderscoresAndHyphens) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {std::string(63, 'n'), true},
      {"Az09_-", true},
      {std::string(64, 'n'), false},
      {"", false},
      {"a.b", false},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {"x\n", false},
  };
  for (const auto& c : cases) {
    // The namespace and the key follow the same rule: the 63-character name passes, while the
    // 64-character one, the empty one and any with a dot, slash, space, non-ASCII byte or newline
    // fail.
    EXPECT_EQ(preference_path(c.name, "key", "i32").has_value(), c.accepted) << c.name;
    EXPECT_EQ(preference_path("game", c.name, "i32").has_value(), c.accepted) << c.name;
  }
  // An accepted path is root/namespace/key.type.
  EXPECT_EQ(preference_path("game", "best", "ascii"), root_ / "game" / "best.ascii");
  // A rejected key or namespace makes the save return 0 and, as the last check shows, create no
  // directory or file.
  EXPECT_EQ(vexlor_jit_storage_save_i32(text("game"), text("a/b"), 1), 0);
  EXPECT_EQ(vexlor_jit_storage_save_i32(text("x.y"), text("key"), 1), 0);
  EXPECT_TRUE(fs::is_empty(root_));
}

// Sets the three variables for the life of the object, then puts them back.
class Environment {
 public:
  // Records each variable's current value, or nullopt when unset, before overwriting it, so the
  // destructor can tell an unset variable from an empty one.
  Environment(const char* storage_dir, const char* data_home, const char* home) {
    for (size_t i = 0; i < names_.size(); ++i) {
      const char* value = getenv(names_[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    assign(names_[0], storage_dir);
    assign(names_[1], data_home);
    assign(names_[2], home);
  }
  ~Environment() {
    // Restores each variable, unsetting any that was unset before.
    for (size_t i = 0; i < names_.size(); ++i) assign(names_[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void assign(const char* name, const char* value) {
    // A null value unsets the variable, so test cases can ask for unset and empty separately.
    if (value == nullptr)
      unsetenv(name);
    else
      setenv(name, value, 1);
  }
  std::array<const char*, 3> names_{"VEXLOR_STORAGE_DIR", "XDG_DATA_HOME", "HOME"};
  std::array<std::optional<std::string>, 3> saved_;
};

TEST_F(Preferences, WithoutAConfiguredRootTheEnvironmentDecides) {
  // SetUp configured a root; clearing it lets the environment variables choose.
  set_preference_storage_root(std::nullopt);
  // Precedence in the cases: a non-empty VEXLOR_STORAGE_DIR is used as is, else a non-empty
  // XDG_DATA_HOME plus VexlorLang, else a non-empty HOME plus .local/share/VexlorLang; an empty
  // variable counts as unset, and with none of them there is no root.
  const struct {
    const char* storage_dir;
    const char* data_home;
    const char* home;
    std::optional<fs::path> root;
  } cases[] = {
      {"/s", "/x", "/h", fs::path("/s")},
      {"", "/x", "/h", fs::path("/x/VexlorLang")},
      {nullptr, "", "/h", fs::path("/h/.local/share/VexlorLang")},
      {nullptr, nullptr, "/h", fs::path("/h/.local/share/VexlorLang")},
      {"", "", "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Scoped to one iteration, so each case ends by restoring the variables the process had.
    Environment environment(c.storage_dir, c.data_home, c.home);
    EXPECT_EQ(preference_storage_root(), c.root) << (c.storage_dir ? c.storage_dir : "(unset)");
  }
  {
    Environment nothing(nullptr, nullptr, nullptr);
    // Without any root a save writes nothing and returns 0, and a load gives back its default.
    EXPECT_EQ(vexlor_jit_storage_save_i32(text("game"), text("best"), 1), 0);
    EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("best"), -5), -5);
    // A configured root wins even though the environment gives none; TearDown clears it again.
    set_preference_storage_root("/c");
    EXPECT_EQ(preference_storage_root(), fs::path("/c")) << "a configured root comes first";
  }
}

TEST_F(Preferences, ANumberIsSavedAsItsDecimalText) {
  // Covers both ends of int32, including INT32_MIN, whose magnitude does not fit in an int32.
  const struct {
    int32_t value;
    const char* bytes;
  } cases[] = {{-7, "-7"}, {0, "0"}, {42, "42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    // Each save replaces the previous file; the load's default of 1 is no case's value, so a
    // failed load would show.
    ASSERT_EQ(vexlor_jit_storage_save_i32(text("game"), text("best"), c.value), 1);
    EXPECT_EQ(read_file(file("best.i32")), c.bytes);
    EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("best"), 1), c.value);
  }
  // Saves go through a temporary file in the same directory, as the fault tests show, and only the
  // final file may remain.
  EXPECT_EQ(files_in_namespace(), std::vector<fs::path>{"best.i32"}) << "no temporary file is left";
}

TEST_F(Preferences, TextIsSavedAsItsFirstLengthBytes) {
  // The length argument decides how many bytes of the text are written: 13 is the whole literal
  // here.
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("Hello, World~"), 13), 1);
  EXPECT_EQ(read_file(file("name.ascii")), "Hello, World~");
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("Hello, World~"), 5), 1);
  EXPECT_EQ(read_file(file("name.ascii")), "Hello") << "a shorter value replaces the whole file";
  // Only the first two bytes are saved, so the tab beyond them does not cause a refusal.
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("ok\tnot saved"), 2), 1);
  EXPECT_EQ(read_file(file("name.ascii")), "ok");
  // Length 0 still succeeds and leaves an empty file.
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("x"), 0), 1);
  EXPECT_EQ(read_file(file("name.ascii")), "");
  EXPECT_EQ(files_in_namespace(), std::vector<fs::path>{"name.ascii"});
}

TEST_F(Preferences, TextThatIsNotPrintableAsciiOrTooShortIsNotSaved) {
  // Refused in turn: a negative length, a length past the text's three bytes, a tab, the byte
  // 0x7F, non-ASCII bytes, and a handle with no registered text.
  const struct {
    int32_t text;
    int32_t length;
  } cases[] = {
      {text("abc"), -1},  {text("abc"), 4},         {text("a\tb"), 3},
      {text("a\x7F"), 2}, {text("caf\xC3\xA9"), 5}, {key_of("no text has this handle"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), c.text, c.length), 0);
  // An unknown namespace handle is refused the same way.
  EXPECT_EQ(vexlor_jit_storage_save_ascii(key_of("no text has this handle"), text("name"), text("abc"), 3), 0);
  // A refused save creates no namespace directory either.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(Preferences, ANumberFileIsReadBackOnlyWhenItHoldsOneDecimalInteger) {
  // A file is accepted only when it holds one decimal integer with an optional sign, leading zeros
  // allowed, surrounded by whitespace that may include multibyte spaces, in at most 63 bytes;
  // anything else, including a value outside int32 or bytes that are not UTF-8, gives the default.
  const struct {
    std::string contents;
    std::optional<int32_t> value;  // nothing: the default
  } cases[] = {
      {" 42\n", 42},
      {"\t-5\r\n", -5},
      {"+17", 17},
      {"-0", 0},
      {"00012", 12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {std::string("\xE3\x80\x80") + "42\xC2\xA0", 42},  // Unicode spaces are whitespace too
      {std::string(62, ' ') + "1", 1},                   // 63 bytes
      {std::string(63, ' ') + "1", {}},                  // 64 bytes: too long
      {"4 2", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999999999999", {}},
      {"--1", {}},
      {"+-1", {}},
      {"1e3", {}},
      {"0x10", {}},
      {"12a", {}},
      {std::string("\xFF") + "1", {}},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(file("best.i32"), c.contents);
    // No accepted case reads -99, so value_or(-99) separates a rejection from a parse.
    EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("best"), -99), c.value.value_or(-99)) << c.contents;
  }
  EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("missing"), -99), -99);
  // A directory where the file should be reads like a missing file.
  fs::create_directories(file("folder.i32"));
  EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("folder"), -99), -99);
  // A key that the naming rule rejects also yields the default.
  EXPECT_EQ(vexlor_jit_storage_load_i32(text("game"), text("a.b"), -99), -99);
}

TEST_F(Preferences, ATextFileIsCopiedIntoTheDestinationOnlyWhenItFits) {
  // Static, so the storage outlives the registration made two lines below.
  static std::array<int32_t, 8> destination;
  const int32_t destination_key = key_of("prefs.destination");
  // Loads write into this registered array, one byte per int32 element.
  vexlor_jit_register_global_i32_array(destination_key, 0, destination.data(), 8);
  // The result is the number of bytes copied, or -1 when the file is longer than the capacity,
  // holds a non-printable or non-ASCII byte, or the capacity is not positive; an empty file with
  // room gives 0.
  const struct {
    std::string contents;
    int32_t capacity;
    int32_t result;
  } cases[] = {
      {"hello", 5, 5}, {"hello!", 5, -1}, {"a\tb", 5, -1}, {"caf\xC3\xA9", 8, -1},
      {"", 5, 0},      {"~ ", 2, 2},      {"hi", 0, -1},   {"hi", -3, -1},
  };
  for (const auto& c : cases) {
    // Refilled with -1 for each case, so any element a load touches beyond its result shows up.
    destination.fill(-1);
    write_file(file("name.ascii"), c.contents);
    EXPECT_EQ(vexlor_jit_storage_load_ascii(text("game"), text("name"), destination_key, c.capacity), c.result)
        << c.contents;
    for (int32_t i = 0; i < 8; ++i) {
      // With a result of -1 no element may change: a refused load writes nothing into the
      // destination.
      const int32_t expected = i < c.result ? static_cast<uint8_t>(c.contents[i]) : -1;
      EXPECT_EQ(destination[i], expected) << c.contents << " element " << i;
    }
  }
  EXPECT_EQ(vexlor_jit_storage_load_ascii(text("game"), text("missing"), destination_key, 5), -1);
  // An empty key is refused like a missing file.
  EXPECT_EQ(vexlor_jit_storage_load_ascii(text("game"), text(""), destination_key, 5), -1);
}

TEST_F(Preferences, ASaveFailsWhenItsDirectoryCannotBeMade) {
  // A file with the namespace's name blocks creating its directory, so the save must fail without
  // touching that file.
  write_file(root_ / "taken", "a file, not a directory");
  EXPECT_EQ(vexlor_jit_storage_save_i32(text("taken"), text("best"), 1), 0);
  EXPECT_EQ(read_file(root_ / "taken"), "a file, not a directory");
}

// Fault injection: the save's file-system calls, each of which can be made
// to fail. Before every call the final file is checked, so that a crash at
// that moment would leave the old value or the new one.
enum class Failure { none, open, first_write, later_write, sync, rename };

// Shared by the hooks below through the global plan, because PreferenceFileOps entries are plain
// function pointers with no context argument.
struct FaultPlan {
  Failure failure = Failure::none;
  bool one_byte_writes = false;
  fs::path final_file;
  std::string old_value;
  std::string new_value;
  // writes counts write calls, calls counts every hooked call, and partial_values holds each
  // final-file state that was neither the old nor the new value.
  int writes = 0;
  int calls = 0;
  std::vector<std::string> partial_values{};
};
FaultPlan plan;

void check_final_file() {
  ++plan.calls;
  const auto contents = read_file(plan.final_file);
  if (contents != plan.old_value && contents != plan.new_value)
    plan.partial_values.push_back(contents.value_or("<none>"));
}

int failing_open(const char* path) {
  check_final_file();
  if (plan.failure == Failure::open) return errno = EACCES, -1;
  return system_preference_file_ops.open_for_writing(path);
}

ssize_t failing_write(int fd, const void* bytes, size_t count) {
  check_final_file();
  const int write = plan.writes++;
  // ENOSPC on the very first write, before any byte reaches the temporary file.
  if (plan.failure == Failure::first_write && write == 0) return errno = ENOSPC, -1;
  // For later_write every write is cut to one byte, so two bytes are written before the third
  // call, index 2, fails; the six-byte value 456789 makes sure a third call happens.
  if (plan.failure == Failure::later_write && write == 2) return errno = ENOSPC, -1;
  if (plan.one_byte_writes || plan.failure == Failure::later_write) count = 1;
  return system_preference_file_ops.write(fd, bytes, count);
}

int failing_sync(int fd) {
  check_final_file();
  if (plan.failure == Failure::sync) return errno = EIO, -1;
  return system_preference_file_ops.sync(fd);
}

int failing_rename(const char* from, const char* to) {
  check_final_file();
  if (plan.failure == Failure::rename) return errno = EXDEV, -1;
  return system_preference_file_ops.rename(from, to);
}

int checked_close(int fd) {
  check_final_file();
  return system_preference_file_ops.close(fd);
}

int checked_remove(const char* path) {
  check_final_file();
  return system_preference_file_ops.remove(path);
}

// Positional initialization, so the order must follow the fields of PreferenceFileOps: open,
// write, sync, rename, close, remove.
constexpr PreferenceFileOps fault_injecting_ops = {failing_open,   failing_write, failing_sync,
                                                   failing_rename, checked_close, checked_remove};

TEST_F(Preferences, AnInterruptedSaveLeavesTheOldValueWhole) {
  const struct {
    Failure failure;
    const char* step;
  } cases[] = {
      {Failure::open, "open"},  {Failure::first_write, "first write"}, {Failure::later_write, "write after part"},
      {Failure::sync, "flush"}, {Failure::rename, "rename"},
  };
  for (const auto& c : cases) {
    // Writes 123 with the real ops before each case, so an earlier case cannot decide the starting
    // value.
    ASSERT_EQ(vexlor_jit_storage_save_i32(text("game"), text("best"), 123), 1);
    plan = FaultPlan{.failure = c.failure, .final_file = file("best.i32"), .old_value = "123", .new_value = "456789"};
    preference_file_ops = fault_injecting_ops;
    // The save fails at the chosen step and must report 0.
    EXPECT_EQ(vexlor_jit_storage_save_i32(text("game"), text("best"), 456789), 0) << c.step;
    preference_file_ops = system_preference_file_ops;
    EXPECT_EQ(read_file(file("best.i32")), "123") << c.step;
    // Whatever step failed, the temporary file must have been removed.
    EXPECT_EQ(files_in_namespace(), std::vector<fs::path>{"best.i32"}) << c.step << ": temporary file removed";
    // Proves the hooks ran, so an empty partial_values list means something.
    EXPECT_GT(plan.calls, 0);
    // gtest builds the message only when the expectation fails, so front() is read only when the
    // list is non-empty.
    EXPECT_TRUE(plan.partial_values.empty()) << c.step << ": " << plan.partial_values.front();
  }
}

TEST_F(Preferences, ASaveMadeOfShortWritesIsWholeOnlyOnceRenamed) {
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("old value"), 9), 1);
  plan = FaultPlan{.one_byte_writes = true,
                   .final_file = file("name.ascii"),
                   .old_value = "old value",
                   .new_value = "a longer new value"};
  preference_file_ops = fault_injecting_ops;
  EXPECT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("name"), text("a longer new value"), 18), 1);
  // Eighteen one-byte writes for 18 bytes: the save keeps writing the remainder after each short
  // write.
  EXPECT_EQ(plan.writes, 18);
  EXPECT_TRUE(plan.partial_values.empty()) << plan.partial_values.front();
  EXPECT_EQ(read_file(file("name.ascii")), "a longer new value");
  EXPECT_EQ(files_in_namespace(), std::vector<fs::path>{"name.ascii"});
}

// Writes byte by byte, yielding between bytes, so that concurrent saves
// overlap as much as they can.
ssize_t slow_write(int fd, const void* bytes, size_t) {
  // The requested count is ignored and one byte is written, so the save has to loop; yielding
  // first lets the other saver run between bytes.
  sched_yield();
  return system_preference_file_ops.write(fd, bytes, 1);
}

TEST_F(Preferences, ConcurrentSavesOfOneKeyLeaveOneWholeValue) {
  const std::string first(300, 'A'), second(200, 'B');
  // The file exists before the race starts, so a missing file is never an expected state for the
  // reader.
  ASSERT_EQ(vexlor_jit_storage_save_ascii(text("game"), text("race"), text(first), 300), 1);
  preference_file_ops = system_preference_file_ops;
  // Only write is slowed; the other ops are the system ones copied on the line above.
  preference_file_ops.write = slow_write;
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, refused{0};
  // Thirty saves per thread; any result other than 1 counts as refused.
  auto saver = [&](const std::string& value) {
    for (int i = 0; i < 30; ++i)
      if (vexlor_jit_storage_save_ascii(text("game"), text("race"), text(value), static_cast<int32_t>(value.size())) !=
          1)
        ++refused;
  };
  std::thread reader([&] {
    while (!done) {
      const auto contents = read_file(file("race.ascii"));
      // A missing file also counts as partial, because nullopt equals neither string.
      if (contents != first && contents != second) ++partial;
    }
  });
  std::thread a(saver, first), b(saver, second);
  a.join();
  b.join();
  done = true;
  reader.join();
  // Every observed state was one whole value, no save was refused, and no temporary file survived.
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(files_in_namespace(), std::vector<fs::path>{"race.ascii"});
}

// The graphics runtime's clipboard, as seen through its assets table.
struct FakeClipboard {
  // saved and saves record what reached the runtime's save entry.
  std::string saved;
  int saves = 0;
  std::string offered;             // what a load copies out
  int32_t reported_count = 0;      // what a load reports
  bool buffer_was_zeroed = false;  // the buffer a load was given
  int32_t capacity_given = 0;
};
FakeClipboard clipboard;

int32_t fake_clipboard_save(const uint8_t* bytes, int32_t length) {
  ++clipboard.saves;
  clipboard.saved.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  // A fixed result, which the test expects save_clipboard_ascii to pass straight back.
  return 7;
}

int32_t fake_clipboard_load(uint8_t* buffer, int32_t capacity) {
  clipboard.capacity_given = capacity;
  // Records whether the caller zeroed the buffer, then copies at most capacity bytes of offered.
  clipboard.buffer_was_zeroed = std::all_of(buffer, buffer + capacity, [](uint8_t byte) { return byte == 0; });
  std::copy_n(clipboard.offered.begin(), std::min<size_t>(clipboard.offered.size(), capacity), buffer);
  // The reported count is independent of the bytes copied, so tests can report a count that
  // disagrees with the buffer.
  return clipboard.reported_count;
}

VexlorGraphicsAssetsApi clipboard_table() {
  VexlorGraphicsAssetsApi table;
  table.clipboard_save_ascii = fake_clipboard_save;
  table.clipboard_load_ascii = fake_clipboard_load;
  return table;
}

TEST(Clipboard, SavesOnlyPrintableAsciiThroughTheRuntimesEntry) {
  const VexlorGraphicsAssetsApi table = clipboard_table();
  const GraphicsAssetsTable assets(&table);
  clipboard = {};
  // Length 7 of the eight-byte copy me! sends copy me without the final exclamation mark.
  EXPECT_EQ(save_clipboard_ascii(assets, text("copy me!"), 7), 7) << "the runtime's own result";
  EXPECT_EQ(clipboard.saved, "copy me");
  const struct {
    int32_t text;
    int32_t length;
  } refused[] = {{text("abc"), -1}, {text("abc"), 4}, {text("a\nb"), 3}, {key_of("no text has this handle"), 0}};
  for (const auto& c : refused) EXPECT_EQ(save_clipboard_ascii(assets, c.text, c.length), 0) << c.length;
  // Still one save: each refused text was stopped before the runtime was called.
  EXPECT_EQ(clipboard.saves, 1) << "refused texts never reach the runtime";

  VexlorGraphicsAssetsApi without_entry = table;
  without_entry.clipboard_save_ascii = nullptr;
  // A table without the save entry, or one built from an error, gives 0 and makes no call.
  EXPECT_EQ(save_clipboard_ascii(GraphicsAssetsTable(&without_entry), text("abc"), 3), 0);
  EXPECT_EQ(save_clipboard_ascii(GraphicsAssetsTable(error("graphics runtime not found")), text("abc"), 3), 0);
  EXPECT_EQ(clipboard.saves, 1);
}

TEST(Clipboard, LoadsOnlyWhatFitsAndIsPrintable) {
  static std::array<int32_t, 8> destination;
  const int32_t destination_key = key_of("clipboard.destination");
  vexlor_jit_register_global_i32_array(destination_key, 0, destination.data(), 8);
  const VexlorGraphicsAssetsApi table = clipboard_table();
  // A load succeeds only when the reported count lies between 0 and the capacity and the copied
  // bytes are printable; e.g. reporting 6 with capacity 5 gives -1, and so do capacities 0 and -4.
  const struct {
    std::string offered;
    int32_t reported;
    int32_t capacity;
    int32_t result;
  } cases[] = {
      {"hello", 5, 8, 5}, {"hello", 5, 5, 5}, {"", 0, 8, 0},    {"hello", 6, 5, -1},
      {"hi", -1, 8, -1},  {"a\tb", 3, 8, -1}, {"hi", 2, 0, -1}, {"hi", 2, -4, -1},
  };
  for (const auto& c : cases) {
    destination.fill(-1);
    clipboard = {};
    clipboard.offered = c.offered;
    clipboard.reported_count = c.reported;
    // A fresh table view per case; the fake's state was reset just above.
    EXPECT_EQ(load_clipboard_ascii(GraphicsAssetsTable(&table), destination_key, c.capacity), c.result) << c.offered;
    // With a positive capacity, the runtime must get exactly that capacity and a zeroed buffer.
    if (c.capacity > 0) {
      EXPECT_EQ(clipboard.capacity_given, c.capacity);
      EXPECT_TRUE(clipboard.buffer_was_zeroed);
    }
    // Only the first result elements change, each holding one byte of the offered text.
    for (int32_t i = 0; i < 8; ++i)
      EXPECT_EQ(destination[i], i < c.result ? static_cast<uint8_t>(c.offered[i]) : -1) << c.offered << " " << i;
  }
  VexlorGraphicsAssetsApi without_entry = table;
  without_entry.clipboard_load_ascii = nullptr;
  // A missing load entry or a table built from an error gives -1.
  EXPECT_EQ(load_clipboard_ascii(GraphicsAssetsTable(&without_entry), destination_key, 8), -1);
  EXPECT_EQ(load_clipboard_ascii(GraphicsAssetsTable(error("graphics runtime not found")), destination_key, 8), -1);
}

}  // namespace
