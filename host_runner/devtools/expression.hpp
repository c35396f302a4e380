// Expressions of the debug adapter, for evaluate, hover, breakpoint
// conditions and logpoints: C's integer and float arithmetic, comparisons,
// logical and bit operators, parentheses and indexing over names, where a
// name is a local of the stopped routine or a dotted path of the game's state
// (`module.grid[12] & 4`, `moves > 0 && cell == 7`,
// `module::record::field`).
//
// Integers are 64-bit and wrap; an operation with a float operand is done in
// double. A parse error or an evaluation error names the column (from 1) of
// the token at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillfen_host {

struct ExprValue {
  bool floating = false;
  int64_t integer = 0;
  double real = 0.0;

  static ExprValue of_integer(int64_t value) { return {false, value, 0.0}; }
  static ExprValue of_real(double value) { return {true, 0, value}; }
  bool truthy() const { return floating ? real != 0.0 : integer != 0; }
};

// The text a value is shown as: a whole number, or the shortest float that
// reads back the same.
std::string expr_value_text(const ExprValue& value);

// A parsed expression: its nodes, the root last.
struct Expression {
  enum class Kind : uint8_t { number, name, unary, binary, logical_and, logical_or };
  struct Node {
    Kind kind;
    std::string op;    // the operator, for unary and binary nodes
    std::string name;  // a name as written, for name nodes
    ExprValue value;   // a number node's value
    int left = -1;     // operand nodes; for a name, its index expression
    int right = -1;
    size_t column = 0;  // where the node's token starts, from 1
  };
  std::string text;
  std::vector<Node> nodes;
};

vexlor::Result<Expression> parse_expression(std::string_view text);

// What the names of an expression stand for: the value of a name, or of
// element `index` of it; an error says why there is none.
class ExprNames {
 public:
  virtual ~ExprNames() = default;
  virtual vexlor::Result<ExprValue> value_of(const std::string& name, std::optional<int64_t> index) const = 0;
};

vexlor::Result<ExprValue> evaluate_expression(const Expression& expression, const ExprNames& names);

// Parses and evaluates; the result as text.
vexlor::Result<std::string> evaluate_text(std::string_view text, const ExprNames& names);

// A logpoint's message: text with {expression} parts ({{ and }} for braces).
struct LogTemplate {
  struct Part {
    std::string text;                     // literal text, when no expression
    std::optional<Expression> expression;
  };
  std::vector<Part> parts;
};

vexlor::Result<LogTemplate> parse_log_template(std::string_view text);
// The message with every part evaluated; a part that fails shows its error
// in braces.
std::string format_log_message(const LogTemplate& message, const ExprNames& names);

}  // namespace quillfen_host
