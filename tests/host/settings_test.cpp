// The settings the runner keeps between runs in a window (desktop/settings):
// the file written and read back, lines that cannot be read, saving, and
// where the file lives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host_runner_process.hpp"
#include "settings.hpp"

namespace {

using namespace host_runner_test;

TEST(HostRunnerSettings, AFileWrittenIsReadBackTheSame) {
  quillfen_host::Settings settings;
  // A negative x must survive formatting and parsing.
  settings.window = quillfen_host::WindowRect{-40, 25, 480, 640};
  settings.fullscreen = true;
  settings.muted = true;
  const auto loaded = quillfen_host::parse_settings(quillfen_host::format_settings(settings), "s.conf");
  EXPECT_TRUE(loaded.warnings.empty());
  ASSERT_TRUE(loaded.settings.window.has_value());
  EXPECT_EQ(loaded.settings.window->x, -40);
  EXPECT_EQ(loaded.settings.window->y, 25);
  EXPECT_EQ(loaded.settings.window->width, 480);
  EXPECT_EQ(loaded.settings.window->height, 640);
  // Never set, so it must come back with its default of false.
  EXPECT_FALSE(loaded.settings.maximized);
  EXPECT_TRUE(loaded.settings.fullscreen);
  EXPECT_TRUE(loaded.settings.muted);
}

TEST(HostRunnerSettings, LinesThatCannotBeReadAreSkippedWithTheFileAndLineNamed) {
  struct Case {
    const char* text;
    const char* warning;  // empty: none
    bool window;
    bool muted;
  };
  // Spaces, CR endings, blank lines and comments are accepted. A bad line is skipped while the
  // others still apply, as in the fourth case where muted=1 holds. The window counts only when all
  // four fields are read.
  const Case cases[] = {
      {"window_x=1\nwindow_y=2\nwindow_width=300\nwindow_height=400\nmuted=1\n", "", true, true},
      {"  # a comment\n\n muted = 1 \r\n", "", false, true},
      {"muted=yes\n", "s.conf line 1: muted must be 0 or 1; ignored", false, false},
      {"muted=1\nwindow_width=0\n", "s.conf line 2: window_width must be 1 to 16384; ignored", false, true},
      {"volume=11\n", "s.conf line 1: unknown setting 'volume'; ignored", false, false},
      {"\n\nmuted\n", "s.conf line 3: expected name=value; ignored", false, false},
      {"window_x=99999999999\n", "s.conf line 1: window_x must be a whole number of window units; ignored", false,
       false},
      {"window_x=1\nwindow_y=2\n", "s.conf: the window's place and size are incomplete; ignored", false, false},
      {"\x01\xff\xfe garbage", "s.conf line 1: expected name=value; ignored", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto loaded = quillfen_host::parse_settings(c.text, "s.conf");
    // An empty warning string means the case expects no warning.
    if (*c.warning == '\0') {
      // The text after << is built only when the expectation fails, that is, when there is a
      // warning to show.
      EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front();
    } else {
      ASSERT_EQ(loaded.warnings.size(), 1u);
      EXPECT_EQ(loaded.warnings.front(), c.warning);
    }
    EXPECT_EQ(loaded.settings.window.has_value(), c.window);
    EXPECT_EQ(loaded.settings.muted, c.muted);
  }
}

TEST(HostRunnerSettings, SavingReplacesTheFileWholeAndSaysWhyWhenItCannot) {
  TempDir dir;
  const std::string path = (dir / "config" / "quillfen" / "settings.conf").string();
  quillfen_host::Settings settings;
  settings.muted = true;
  // Neither config nor quillfen exists yet, so saving has to create them.
  ASSERT_TRUE(quillfen_host::save_settings(path, settings)) << "the folder is made";
  settings.muted = false;
  ASSERT_TRUE(quillfen_host::save_settings(path, settings));
  // The second save replaces the first, leaving exactly the text format_settings gives.
  EXPECT_EQ(read_text(path), quillfen_host::format_settings(settings));
  size_t files = 0;
  // Counts what is left in the folder; only settings.conf may remain.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
  write_text(dir / "file", "");
  // A plain file stands where a folder is needed, so the save fails and must give the system's
  // reason.
  const auto refused = quillfen_host::save_settings((dir / "file" / "settings.conf").string(), settings);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
}

TEST(HostRunnerSettings, TheFileLivesInTheXdgConfigFolderOrUnderHome) {
  struct Case {
    const char* config;
    const char* home;
    const char* expected;
  };
  // An absolute XDG_CONFIG_HOME is used as it is. A relative one is ignored in favour of
  // HOME/.config. With neither set, the path is empty.
  const Case cases[] = {
      {"/x/config", "/home/p", "/x/config/quillfen/settings.conf"},
      {nullptr, "/home/p", "/home/p/.config/quillfen/settings.conf"},
      {"relative/ignored", "/home/p", "/home/p/.config/quillfen/settings.conf"},
      {nullptr, nullptr, ""},
  };
  // Keeps the variable's current value so that it can be restored after the cases.
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto old_config = keep("XDG_CONFIG_HOME");
  const auto old_home = keep("HOME");
  // A null value unsets the variable rather than setting it empty.
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.config);
    set("HOME", c.home);
    EXPECT_EQ(quillfen_host::settings_path(), c.expected);
  }
  set("XDG_CONFIG_HOME", old_config ? old_config->c_str() : nullptr);
  set("HOME", old_home ? old_home->c_str() : nullptr);
}

}  // namespace
