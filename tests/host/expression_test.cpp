// The debug adapter's expressions: what they compute, what they refuse and
// where, and the logpoint messages made of them.
#include "expression.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using quillfen_host::ExprValue;

// Names of a stopped routine and of the game's state: scalars, and one
// array (`app.maze.walls`, 4 elements).
class TableNames : public quillfen_host::ExprNames {
 public:
  // Resolves names as the expressions see them: the array answers under its dotted or its ::
  // spelling, and every other name must match a key of scalars exactly, so app.player.cell is one
  // whole name, not a path.
  vexlor::Result<ExprValue> value_of(const std::string& name, std::optional<int64_t> index) const override {
    if (name == "app.maze.walls" || name == "app::maze::walls") {
      // An array named without an index is refused rather than read as a whole; the case 'cell ==
      // app.maze.walls' expects this message at column 9, where the name starts.
      if (!index) return vexlor::error("app.maze.walls is an array: give an index");
      // Only 0 to 3 are elements, so app.maze.walls[9] is refused with the index in the message.
      if (*index < 0 || *index >= 4) return vexlor::error("no element " + std::to_string(*index) + " of app.maze.walls");
      return ExprValue::of_integer(walls[*index]);
    }
    const auto found = scalars.find(name);
    if (found == scalars.end()) return vexlor::error("no local or game state field named " + name);
    // A scalar given an index is refused only after the name is found, so an unknown name is
    // reported before a misplaced index.
    if (index) return vexlor::error(name + " is not an array");
    return found->second;
  }
  // speed is the one real value, for the cases that mix whole and real numbers.
  std::map<std::string, ExprValue> scalars{{"moves", ExprValue::of_integer(3)},
                                           {"cell", ExprValue::of_integer(7)},
                                           {"app.player.cell", ExprValue::of_integer(7)},
                                           {"speed", ExprValue::of_real(2.5)}};
  // The array's elements: app.maze.walls[2] & 4 is 12 & 4 = 4, and app::maze::walls[moves - 2] | 2
  // is walls[1] | 2 = 5 | 2 = 7.
  int64_t walls[4] = {1, 5, 12, 4};
};

TEST(Expressions, ComputeAsC) {
  const TableNames names;
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"moves + 1", "4"},
      {"moves > 0 && cell == 7", "1"},
      {"moves > 5 || cell != 7", "0"},
      {"app.maze.walls[2] & 4", "4"},
      {"app::maze::walls[moves - 2] | 2", "7"},
      {"app.player.cell == cell", "1"},
      {"!moves", "0"},
      {"~0", "-1"},
      {"-moves", "-3"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"-7 % 3", "-1"},
      {"7 / 2.0", "3.5"},
      {"speed * 2", "5"},
      {"speed > 2", "1"},
      {"1 << 40", "1099511627776"},
      {"-16 >> 2", "-4"},
      {"0x10 ^ 3", "19"},
      {"1 < 2 == 1", "1"},
      {"true + true", "2"},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      {"(-9223372036854775807 - 1) / -1", "-9223372036854775808"},
      {"1e3 + .5", "1000.5"},
      // Short circuits: the right side is not evaluated, so its error is never met.
      {"0 && nothing", "0"},
      {"1 || 1 / 0", "1"},
  };
  // Each result is compared as text, so a whole real prints without a fraction (speed * 2 gives
  // 5), and overflow past the largest 64-bit integer wraps to the smallest.
  for (const auto& c : cases) {
    const auto result = quillfen_host::evaluate_text(c.text, names);
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(*result, c.result) << c.text;
  }
}

TEST(Expressions, RefuseNamingTheColumnAtFault) {
  const TableNames names;
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"moves +", "at 8: expected a value at the end"},
      {"moves + * 2", "at 9: expected a value, not '*'"},
      {"(moves + 1", "at 11: expected ')'"},
      {"app.maze.walls[1", "at 17: expected ']' to close the index"},
      {"moves $ 2", "at 7: unexpected '$'"},
      {"moves 2", "at 7: unexpected '2'"},
      {"mvoes > 0", "at 1: no local or game state field named mvoes"},
      {"cell == app.maze.walls", "at 9: app.maze.walls is an array: give an index"},
      {"app.maze.walls[9]", "at 1: no element 9 of app.maze.walls"},
      {"moves / (cell - 7)", "at 7: division by zero"},
      {"moves % 0", "at 7: division by zero"},
      {"1 << 64", "at 3: a shift by 64 (0 to 63 only)"},
      {"speed & 1", "at 7: '&' needs whole numbers"},
      {"~speed", "at 1: '~' needs a whole number"},
      {"app.maze.walls[speed]", "at 1: the index of app.maze.walls is not a whole number"},
      {"12abc", "at 1: not a number: 12abc"},
      {"", "at 1: expected a value at the end"},
  };
  // Columns count from 1 and point at the token at fault: in 'moves / (cell - 7)' the '/' is
  // column 7, and an error met while evaluating a name points at where that name begins.
  for (const auto& c : cases) {
    const auto result = quillfen_host::evaluate_text(c.text, names);
    ASSERT_FALSE(result) << c.text << " gave " << *result;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

TEST(Expressions, LogMessagesInterpolateTheirExpressions) {
  const TableNames names;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"moves={moves} cell={cell * 2}", "moves=3 cell=14"},
      {"no braces", "no braces"},
      {"{{literal}} {moves}", "{literal} 3"},
      {"{mvoes}", "{at 1: no local or game state field named mvoes}"},
  };
  // Parsing and formatting are separate steps: a template is parsed once, and an expression that
  // fails when evaluated still yields a message, with its error written inside the braces in place
  // of a value.
  for (const auto& c : cases) {
    const auto message = quillfen_host::parse_log_template(c.text);
    ASSERT_TRUE(message) << c.text << ": " << message.error();
    EXPECT_EQ(quillfen_host::format_log_message(*message, names), c.message) << c.text;
  }
  // Unbalanced braces and a braced expression that does not parse are refused by
  // parse_log_template itself; in the last case the column (8) counts within the expression, and
  // the message is prefixed with 'in {...}'.
  EXPECT_EQ(quillfen_host::parse_log_template("a {moves").error(), "at 3: a '{' without its '}' (write {{ for a brace)");
  EXPECT_EQ(quillfen_host::parse_log_template("a } b").error(), "at 3: a '}' without its '{' (write }} for a brace)");
  EXPECT_EQ(quillfen_host::parse_log_template("{moves +}").error(), "in {moves +}: at 8: expected a value at the end");
}

}  // namespace
