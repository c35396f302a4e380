// The runner's input script (capture/input_script): the documented form of
// its lines, the bad line named with what is wrong, and key names that read
// back as the same scancodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "input_script.hpp"

namespace {

// One script and what parsing it must give: an error message in the form 'source:line: reason', or
// nothing when the script is accepted.
struct ScriptCase {
  const char* text;
  std::string message;  // empty: accepted
};

TEST(HostRunnerInputScript, AcceptsTheDocumentedFormAndNamesTheBadLine) {
  // The first script yields nine events once its comment and blank line are skipped; frames may
  // repeat but not go back, and the 2-then-1 case is reported at the later line.
  const ScriptCase cases[] = {
      {"# comment\n\n0 key Enter down\n0 key a up\n3 key 7 down\n3 key 07 down\n4 key 511 up\n"
       "5 pointer -2 down 1.5 2\n5 pointer -2 move 3 4\n6 pointer -2 up 3 4\n7 rewind 60\n",
       ""},
      {"1 key Enter sideways\n", "s:1: a key goes 'down' or 'up', not 'sideways'"},
      {"1 key 512 down\n", "s:1: '512' is not a key"},
      {"1 key Enter move\n", "s:1: a key goes 'down' or 'up', not 'move'"},
      {"x key Enter down\n", "s:1: 'x' is not a frame number"},
      {"-1 key Enter down\n", "s:1: '-1' is not a frame number"},
      {"2 key Up down\n1 key Up up\n", "s:2: frame 1 comes after frame 2"},
      {"1 pointer 3 down 1\n", "s:1: expected '<frame> pointer <id> down|move|up <x> <y>'"},
      {"1 pointer 3 down 1 nan\n", "s:1: '1 nan' is not a position"},
      {"1 wheel 3\n", "s:1: 'wheel' is not 'key', 'pointer' or 'rewind'"},
      {"1 rewind 0\n", "s:1: expected '<frame> rewind <frames>', a number of frames above 0"},
      {"1 rewind\n", "s:1: expected '<frame> rewind <frames>', a number of frames above 0"},
  };
  for (const ScriptCase& c : cases) {
    const auto script = quillfen_host::parse_input_script(c.text, "s");
    if (c.message.empty()) {
      ASSERT_TRUE(script) << script.error();
      ASSERT_EQ(script->events.size(), 9u);
      // A bare digit is a key name (7 is the digit key, code 36), while 07 with its leading zero
      // is read as scancode 7; 511 is the highest number accepted and 512 is refused.
      EXPECT_EQ(script->events[1].code, 4);   // a
      EXPECT_EQ(script->events[2].code, 36);  // the digit 7
      EXPECT_EQ(script->events[3].code, 7);   // scancode 7
      EXPECT_EQ(script->events[5].code, -2);
      EXPECT_EQ(script->events[5].x, 1.5f);
      EXPECT_EQ(script->events[6].action, quillfen_host::InputAction::move);
      EXPECT_EQ(script->events[8].kind, quillfen_host::InputKind::rewind);
      EXPECT_EQ(script->events[8].code, 60);
    } else {
      ASSERT_FALSE(script) << c.text;
      EXPECT_EQ(script.error(), c.message);
    }
  }
}

TEST(HostRunnerInputScript, KeyNamesReadBackAsTheSameScancodes) {
  // Every scancode from 0 to 511 is named by key_name and parsed back, so each name must read as
  // its own scancode and no two scancodes may share a name.
  for (int32_t scancode = 0; scancode < 512; ++scancode) {
    const std::string line = "0 key " + quillfen_host::key_name(scancode) + " down\n";
    const auto script = quillfen_host::parse_input_script(line, "s");
    ASSERT_TRUE(script) << line;
    EXPECT_EQ(script->events[0].code, scancode) << line;
  }
}

}  // namespace
