// The lists of vexlor_graphics_abi.h and vexlor_graphics_host.h against the
// libraries built from them: the functions each library exports (read from
// its dynamic symbol table) are exactly the entries its lists give, and the
// module's loader fills every table field with its own symbol, or leaves it
// null when a runtime lacks an optional entry.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fake_runtime.hpp"
#include "graphics_runtime.hpp"
#include "vexlor_graphics_host.h"

using namespace vexlor;

namespace {

using Names = std::set<std::string>;

// Reads a record of the file at offset, refusing one that runs past its end.
template <class Record>
Record read_record(std::string_view file, uint64_t offset) {
  if (offset > file.size() || sizeof(Record) > file.size() - offset) throw std::runtime_error("truncated ELF file");
  Record record;
  std::memcpy(&record, file.data() + offset, sizeof record);
  return record;
}

// The functions a shared library exports: the defined global and weak
// function symbols of its dynamic symbol table whose names start with
// "vexlor_" (the fake runtime's own controls are left out).
Names exported_vexlor_functions(const std::string& path) {
  const std::string file = read_file(path);
  const auto header = read_record<Elf64_Ehdr>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + " is not a 64-bit ELF file");
  auto section = [&](uint64_t index) {
    return read_record<Elf64_Shdr>(file, header.e_shoff + index * header.e_shentsize);
  };
  Names names;
  for (uint64_t index = 0; index < header.e_shnum; ++index) {
    const Elf64_Shdr symbols = section(index);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      const auto symbol = read_record<Elf64_Sym>(file, symbols.sh_offset + at);
      const int bind = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
          (bind != STB_GLOBAL && bind != STB_WEAK) || symbol.st_name >= strings.sh_size)
        continue;
      const std::string_view table(file.data() + strings.sh_offset, strings.sh_size);
      const std::string_view name = table.substr(symbol.st_name, table.find('\0', symbol.st_name) - symbol.st_name);
      if (name.starts_with("vexlor_")) names.emplace(name);
    }
  }
  return names;
}

struct Entry {
  std::string symbol;
  bool required;
};

#define LIST_ENTRY(name, result, parameters, need) Entry{"vexlor_" #name, need == VEXLOR_ENTRY_REQUIRED},
const std::vector<Entry> identity_entries = {VEXLOR_GRAPHICS_IDENTITY_ENTRIES(LIST_ENTRY)};
const std::vector<Entry> window_table_entries = {VEXLOR_GRAPHICS_API_ENTRIES(LIST_ENTRY)};
const std::vector<Entry> assets_table_entries = {VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(LIST_ENTRY)};
const std::vector<Entry> host_entries = {VEXLOR_GRAPHICS_HOST_ENTRIES(LIST_ENTRY)};
#undef LIST_ENTRY

// The symbols of the lists, all of them or only the required ones.
Names symbols_of(std::initializer_list<const std::vector<Entry>*> lists, bool required_only = false) {
  Names names;
  for (const std::vector<Entry>* list : lists) {
    for (const Entry& entry : *list) {
      if (entry.required || !required_only) names.insert(entry.symbol);
    }
  }
  return names;
}

Names without(Names names, const std::string& symbol) {
  names.erase(symbol);
  return names;
}

// The names of `names` that are not in `others`.
Names missing_from(const Names& others, const Names& names) {
  Names missing;
  std::ranges::set_difference(names, others, std::inserter(missing, missing.end()));
  return missing;
}

struct ExportCase {
  const char* name;
  std::string path;
  Names expected;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class LibraryExports : public testing::TestWithParam<ExportCase> {};

TEST_P(LibraryExports, AreExactlyTheEntriesOfTheLists) {
  const Names exported = exported_vexlor_functions(GetParam().path);
  EXPECT_EQ(missing_from(GetParam().expected, exported), Names{}) << "exported, but in no list";
  EXPECT_EQ(missing_from(exported, GetParam().expected), Names{}) << "listed, but not exported";
}

const Names both_tables = symbols_of({&identity_entries, &window_table_entries, &assets_table_entries});

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryExports,
    testing::Values(
        ExportCase{"GraphicsRuntime", QUILLFEN_GRAPHICS_RUNTIME_PATH,
                   symbols_of({&identity_entries, &window_table_entries, &assets_table_entries, &host_entries})},
        ExportCase{"FakeFull", fake_runtime_path("full"), both_tables},
        ExportCase{"FakeRequiredOnly", fake_runtime_path("required_only"),
                   symbols_of({&identity_entries, &window_table_entries, &assets_table_entries}, true)},
        ExportCase{"FakeWithoutSleep", fake_runtime_path("no_sleep"), without(both_tables, "vexlor_sleep_ms")},
        ExportCase{"FakeWithoutAbiVersion", fake_runtime_path("no_abi"),
                   without(both_tables, "vexlor_graphics_runtime_abi_version")}),
    [](const testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

TEST(LibraryExports, RequiredOnlyStillHasTheFontEntryThatOneTableRequires) {
  // Optional in the window table, required in the assets table.
  EXPECT_TRUE(exported_vexlor_functions(fake_runtime_path("required_only")).contains("vexlor_load_font"));
}

// Each field of a loaded table holds the address of its own symbol in the
// library, or null where the library lacks it.
#define EXPECT_FIELD_HOLDS_ITS_SYMBOL(name, result, parameters, need) \
  EXPECT_EQ(reinterpret_cast<void*>(table.name), runtime.symbol("vexlor_" #name)) << #name;

void expect_fields_hold_their_symbols(const VexlorGraphicsApi& table, const FakeRuntime& runtime) {
  VEXLOR_GRAPHICS_API_ENTRIES(EXPECT_FIELD_HOLDS_ITS_SYMBOL)
}

void expect_fields_hold_their_symbols(const VexlorGraphicsAssetsApi& table, const FakeRuntime& runtime) {
  VEXLOR_GRAPHICS_ASSETS_API_ENTRIES(EXPECT_FIELD_HOLDS_ITS_SYMBOL)
}

#undef EXPECT_FIELD_HOLDS_ITS_SYMBOL

class LoadedTables : public testing::TestWithParam<const char*> {};

TEST_P(LoadedTables, HoldEverySymbolTheRuntimeHasAndNullForTheRest) {
  const std::string path = fake_runtime_path(GetParam());
  const FakeRuntime runtime(path);
  const auto window_table = VexlorGraphicsApi::load(path);
  ASSERT_TRUE(window_table) << window_table.error();
  expect_fields_hold_their_symbols(*window_table, runtime);

  ScopedEnv library_path("VEXLOR_RUNTIME_LIBRARY_PATH", path);
  ScopedEnv dll_path("VEXLOR_RUNTIME_DLL_PATH", std::nullopt);
  const auto assets_table = VexlorGraphicsAssetsApi::load_default();
  ASSERT_TRUE(assets_table) << assets_table.error();
  expect_fields_hold_their_symbols(*assets_table, runtime);
}

INSTANTIATE_TEST_SUITE_P(FakeRuntimes, LoadedTables, testing::Values("full", "required_only"));

}  // namespace
