/*
 * Turns expression text into a flat list of nodes and evaluates it against the names an ExprNames
 * gives. tokens_of splits the text into numbers, names and operators, each with its column from 1.
 * Parser builds the nodes by precedence climbing and appends each node after its operands, so the
 * root ends up last. Evaluator starts at that last node and follows the left and right indices
 * down. parse_log_template cuts a logpoint message into literal text and parsed expressions, and
 * format_log_message evaluates each expression part when the message is written.
 */
#include "expression.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quillfen_host {

namespace {

using Kind = Expression::Kind;

// Number tokens carry their parsed value. The words true and false also become number tokens, with
// 1 and 0. The closing end token sits at column text.size()+1, so an error "at the end" points
// just past the text.
struct Token {
  enum class Type { number, name, op, end } type;
  std::string text;
  size_t column;  // from 1
  ExprValue value;
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// parse_log_template puts "in {...}: " in front of these errors, but the column still counts from
// the start of the text inside the braces.
vexlor::Error error_at(size_t column, const std::string& what) {
  return vexlor::error("at " + std::to_string(column) + ": " + what);
}

// The operators, longest first so that "<=" is read before "<".
constexpr std::string_view operators[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "(", ")", "[", "]", "+",
                                          "-",  "*",  "/",  "%",  "<",  ">",  "&",  "^",  "|",  "!", "~"};

// Takes the longest run of name characters and dots, plus a sign right after e or E in a decimal
// word, then lets from_chars judge the whole word. "1e-3" is read as a real. "0x1F" gives 31.
// "12ab" fails because from_chars stops before the end. In hex, e is a digit, so "0x1e+2" is 0x1e
// followed by the operator + and then 2.
vexlor::Result<Token> number_token(std::string_view text, size_t& at) {
  const size_t start = at;
  const bool hex = text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X";
  if (hex) at += 2;
  while (at < text.size() && (is_name_char(text[at]) || text[at] == '.' ||
                              ((text[at] == '+' || text[at] == '-') && !hex && at > start &&
                               (text[at - 1] == 'e' || text[at - 1] == 'E'))))
    ++at;
  const std::string_view word = text.substr(start, at - start);
  const bool real = !hex && word.find_first_of(".eE") != std::string_view::npos;
  Token token{Token::Type::number, std::string(word), start + 1, {}};
  const char* end = word.data() + word.size();
  if (real) {
    double value = 0;
    const auto [last, failure] = std::from_chars(word.data(), end, value);
    if (failure != std::errc() || last != end) return error_at(start + 1, "not a number: " + std::string(word));
    token.value = ExprValue::of_real(value);
    return token;
  }
  uint64_t value = 0;
  const std::string_view digits = hex ? word.substr(2) : word;
  // The word is read as uint64_t and cast, so "18446744073709551615" becomes -1, in line with the
  // wrapping integers. A bare "0x" leaves digits empty and is refused.
  const auto [last, failure] = std::from_chars(digits.data(), end, value, hex ? 16 : 10);
  if (digits.empty() || failure != std::errc() || last != end)
    return error_at(start + 1, "not a number: " + std::string(word));
  token.value = ExprValue::of_integer(static_cast<int64_t>(value));
  return token;
}

// A name: parts joined by "." or "::" (`app::maze.walls`).
Token name_token(std::string_view text, size_t& at) {
  // A "." or "::" joins the next part only when a name start follows it. "app::maze.walls" is one
  // token. "a.5" stops at "a" and then reads ".5" as a number, and a trailing "a." leaves the "."
  // unexpected.
  const size_t start = at;
  for (;;) {
    while (at < text.size() && is_name_char(text[at])) ++at;
    const size_t joint = text.substr(at, 2) == "::" ? 2 : (at < text.size() && text[at] == '.' ? 1 : 0);
    if (joint == 0 || at + joint >= text.size() || !is_name_start(text[at + joint])) break;
    at += joint;
  }
  const std::string word(text.substr(start, at - start));
  // Only the whole word counts, so "true.x" stays a name.
  if (word == "true" || word == "false")
    return Token{Token::Type::number, word, start + 1, ExprValue::of_integer(word == "true" ? 1 : 0)};
  return Token{Token::Type::name, word, start + 1, {}};
}

// Only spaces and tabs are skipped; a newline or any other character outside the grammar is
// reported with its column. A "." starts a number only when a digit follows it.
vexlor::Result<std::vector<Token>> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size()) break;
    const char c = text[at];
    if (is_digit(c) || (c == '.' && at + 1 < text.size() && is_digit(text[at + 1]))) {
      auto token = number_token(text, at);
      if (!token) return vexlor::error(token.error());
      tokens.push_back(std::move(*token));
      continue;
    }
    if (is_name_start(c)) {
      tokens.push_back(name_token(text, at));
      continue;
    }
    bool matched = false;
    // The list is tried in order, so two-character operators match before their one-character
    // prefixes. A lone "=" matches nothing and is an error.
    for (const std::string_view op : operators) {
      if (text.substr(at, op.size()) != op) continue;
      tokens.push_back(Token{Token::Type::op, std::string(op), at + 1, {}});
      at += op.size();
      matched = true;
      break;
    }
    if (!matched) return error_at(at + 1, std::string("unexpected '") + c + "'");
  }
  // The parser relies on this closing token: once the input is used up, peek always finds it.
  tokens.push_back(Token{Token::Type::end, "", text.size() + 1, {}});
  return tokens;
}

// Binary operators by precedence, loosest first (as in C).
int precedence(const Token& token) {
  // Returns 0 for every token that is not a binary operator, such as parentheses, brackets, "!",
  // "~" and the end. That stops the loop in binary, since its loosest level is at least 1.
  if (token.type != Token::Type::op) return 0;
  const std::string& op = token.text;
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "|") return 3;
  if (op == "^") return 4;
  if (op == "&") return 5;
  if (op == "==" || op == "!=") return 6;
  if (op == "<" || op == "<=" || op == ">" || op == ">=") return 7;
  if (op == "<<" || op == ">>") return 8;
  if (op == "+" || op == "-") return 9;
  if (op == "*" || op == "/" || op == "%") return 10;
  return 0;
}

// Builds nodes straight into the caller's Expression and reads through the tokens with at_.
class Parser {
 public:
  Parser(Expression& expression, std::vector<Token> tokens) : expression_(expression), tokens_(std::move(tokens)) {}

  // Demands that nothing follows the expression. "1 2" fails with "at 3: unexpected '2'".
  vexlor::Result<int> whole() {
    auto root = binary(1);
    if (!root) return root;
    if (peek().type != Token::Type::end) return error_at(peek().column, "unexpected '" + peek().text + "'");
    return root;
  }

 private:
  const Token& peek() const { return tokens_[at_]; }
  const Token& take() { return tokens_[at_++]; }
  bool is_op(const char* op) const { return peek().type == Token::Type::op && peek().text == op; }

  // A node's index is its place in nodes. Operands are added before their operator, so a parent
  // always has a higher index than its children.
  int add(Expression::Node node) {
    expression_.nodes.push_back(std::move(node));
    return static_cast<int>(expression_.nodes.size() - 1);
  }

  // The right side is parsed one level tighter, so operators of the same level group from the
  // left. For "1-2-3": the inner call takes 2 and stops at the second "-" (level 9 < 10), which
  // makes (1-2); the loop then takes 3, giving ((1-2)-3) = -4.
  vexlor::Result<int> binary(int loosest) {
    auto left = unary();
    if (!left) return left;
    while (precedence(peek()) >= loosest) {
      const Token op = take();
      auto right = binary(precedence(op) + 1);
      if (!right) return right;
      const Kind kind = op.text == "&&" ? Kind::logical_and : op.text == "||" ? Kind::logical_or : Kind::binary;
      left = add({kind, op.text, "", {}, *left, *right, op.column});
    }
    return left;
  }

  // Prefix operators bind tighter than any binary one and may nest: "-~0" is -(~0) = 1.
  vexlor::Result<int> unary() {
    if (is_op("-") || is_op("+") || is_op("!") || is_op("~")) {
      const Token op = take();
      auto operand = unary();
      if (!operand) return operand;
      return add({Kind::unary, op.text, "", {}, *operand, -1, op.column});
    }
    return primary();
  }

  // A name may take one index in brackets, kept as the name node's left operand. After "a[1]", a
  // second "[" has precedence 0, so whole reports it as unexpected. Parentheses add no node of
  // their own and return the inner root.
  vexlor::Result<int> primary() {
    const Token token = take();
    switch (token.type) {
      case Token::Type::number:
        return add({Kind::number, "", "", token.value, -1, -1, token.column});
      case Token::Type::name: {
        int index = -1;
        if (is_op("[")) {
          take();
          auto inside = binary(1);
          if (!inside) return inside;
          if (!is_op("]")) return error_at(peek().column, "expected ']' to close the index");
          take();
          index = *inside;
        }
        return add({Kind::name, "", token.text, {}, index, -1, token.column});
      }
      case Token::Type::op:
        if (token.text == "(") {
          auto inside = binary(1);
          if (!inside) return inside;
          if (!is_op(")")) return error_at(peek().column, "expected ')'");
          take();
          return inside;
        }
        return error_at(token.column, "expected a value, not '" + token.text + "'");
      case Token::Type::end:
        break;
    }
    return error_at(token.column, "expected a value at the end");
  }

  Expression& expression_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

// ---- evaluation ----

int64_t wrap(uint64_t value) { return static_cast<int64_t>(value); }
// Converting through uint64_t makes +, -, * and negation wrap modulo 2^64 rather than overflow a
// signed value. INT64_MAX + 1 gives INT64_MIN.
uint64_t bits(int64_t value) { return static_cast<uint64_t>(value); }
// An integer operand is widened to double when the other operand is a float.
double real_of(const ExprValue& value) { return value.floating ? value.real : static_cast<double>(value.integer); }

vexlor::Result<ExprValue> integer_operation(const std::string& op, int64_t a, int64_t b, size_t column) {
  if (op == "+") return ExprValue::of_integer(wrap(bits(a) + bits(b)));
  if (op == "-") return ExprValue::of_integer(wrap(bits(a) - bits(b)));
  if (op == "*") return ExprValue::of_integer(wrap(bits(a) * bits(b)));
  // Division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1.
  if (op == "/" || op == "%") {
    if (b == 0) return error_at(column, "division by zero");
    // The one quotient that overflows wraps, as the game's arithmetic does.
    if (b == -1) return ExprValue::of_integer(op == "/" ? wrap(0 - bits(a)) : 0);
    return ExprValue::of_integer(op == "/" ? a / b : a % b);
  }
  if (op == "<<" || op == ">>") {
    // The range check keeps the shift count inside the 64 bits. "<<" shifts the unsigned bits, so
    // 1 << 63 gives INT64_MIN. Comparisons give 1 or 0.
    if (b < 0 || b > 63) return error_at(column, "a shift by " + std::to_string(b) + " (0 to 63 only)");
    return ExprValue::of_integer(op == "<<" ? wrap(bits(a) << b) : a >> b);
  }
  if (op == "&") return ExprValue::of_integer(a & b);
  if (op == "|") return ExprValue::of_integer(a | b);
  if (op == "^") return ExprValue::of_integer(a ^ b);
  if (op == "<") return ExprValue::of_integer(a < b);
  if (op == "<=") return ExprValue::of_integer(a <= b);
  if (op == ">") return ExprValue::of_integer(a > b);
  if (op == ">=") return ExprValue::of_integer(a >= b);
  if (op == "==") return ExprValue::of_integer(a == b);
  // Among the binary operators the parser builds, only "!=" is left to reach this line.
  return ExprValue::of_integer(a != b);
}

// Division by zero is not checked here and follows IEEE: 1 / 0.0 is inf. "%" uses fmod, so
// fmod(-7.5, 2) is -1.5.
vexlor::Result<ExprValue> real_operation(const std::string& op, double a, double b, size_t column) {
  if (op == "+") return ExprValue::of_real(a + b);
  if (op == "-") return ExprValue::of_real(a - b);
  if (op == "*") return ExprValue::of_real(a * b);
  if (op == "/") return ExprValue::of_real(a / b);
  if (op == "%") return ExprValue::of_real(std::fmod(a, b));
  if (op == "<") return ExprValue::of_integer(a < b);
  if (op == "<=") return ExprValue::of_integer(a <= b);
  if (op == ">") return ExprValue::of_integer(a > b);
  if (op == ">=") return ExprValue::of_integer(a >= b);
  if (op == "==") return ExprValue::of_integer(a == b);
  if (op == "!=") return ExprValue::of_integer(a != b);
  // Reached by <<, >>, &, | and ^ when either operand is a float.
  return error_at(column, "'" + op + "' needs whole numbers");
}

// Evaluates recursively from a node index and only reads the expression.
class Evaluator {
 public:
  Evaluator(const Expression& expression, const ExprNames& names) : expression_(expression), names_(names) {}

  vexlor::Result<ExprValue> at(int index) const {
    const Expression::Node& node = expression_.nodes[static_cast<size_t>(index)];
    switch (node.kind) {
      case Kind::number:
        return node.value;
      case Kind::name:
        return name(node);
      case Kind::unary:
        return unary(node);
      case Kind::logical_and:
      case Kind::logical_or:
        return logical(node);
      case Kind::binary:
        return binary(node);
    }
    // Reached only by a kind outside the enum.
    return error_at(node.column, "cannot evaluate");
  }

 private:
  // The index is evaluated before the lookup and must be a whole number, so "grid[1.5]" fails. An
  // error from value_of gets the name's column in front of it.
  vexlor::Result<ExprValue> name(const Expression::Node& node) const {
    std::optional<int64_t> index;
    if (node.left >= 0) {
      auto inside = at(node.left);
      if (!inside) return inside;
      if (inside->floating) return error_at(node.column, "the index of " + node.name + " is not a whole number");
      index = inside->integer;
    }
    auto value = names_.value_of(node.name, index);
    if (!value) return error_at(node.column, value.error());
    return value;
  }

  vexlor::Result<ExprValue> unary(const Expression::Node& node) const {
    auto operand = at(node.left);
    if (!operand) return operand;
    // "!" also works on floats, and "+" returns its operand as it is. Negating INT64_MIN wraps
    // back to INT64_MIN. "~" takes integers only.
    if (node.op == "!") return ExprValue::of_integer(!operand->truthy());
    if (node.op == "+") return operand;
    if (node.op == "-")
      return operand->floating ? ExprValue::of_real(-operand->real) : ExprValue::of_integer(wrap(0 - bits(operand->integer)));
    if (operand->floating) return error_at(node.column, "'~' needs a whole number");
    return ExprValue::of_integer(~operand->integer);
  }

  // Short-circuits: "&&" with a false left side gives 0 without evaluating the right, so "0 &&
  // missing" is 0 even when missing would fail. "||" with a true left side gives 1. The result is
  // always 0 or 1.
  vexlor::Result<ExprValue> logical(const Expression::Node& node) const {
    auto left = at(node.left);
    if (!left) return left;
    const bool is_and = node.kind == Kind::logical_and;
    if (left->truthy() != is_and) return ExprValue::of_integer(is_and ? 0 : 1);
    auto right = at(node.right);
    if (!right) return right;
    return ExprValue::of_integer(right->truthy());
  }

  // Both sides are evaluated first. Then a single float operand sends the whole operation to
  // double: "7 / 2" is 3, but "7 / 2.0" is 3.5.
  vexlor::Result<ExprValue> binary(const Expression::Node& node) const {
    auto left = at(node.left);
    if (!left) return left;
    auto right = at(node.right);
    if (!right) return right;
    if (left->floating || right->floating) return real_operation(node.op, real_of(*left), real_of(*right), node.column);
    return integer_operation(node.op, left->integer, right->integer, node.column);
  }

  const Expression& expression_;
  const ExprNames& names_;
};

}  // namespace

std::string expr_value_text(const ExprValue& value) {
  if (!value.floating) return std::to_string(value.integer);
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, value.real);
  return std::string(text, written.ptr);
}

// The expression keeps its source text. The root index from whole is dropped, since the root is
// the last node.
vexlor::Result<Expression> parse_expression(std::string_view text) {
  auto tokens = tokens_of(text);
  if (!tokens) return vexlor::error(tokens.error());
  Expression expression;
  expression.text = std::string(text);
  Parser parser(expression, std::move(*tokens));
  if (auto root = parser.whole(); !root) return vexlor::error(root.error());
  return expression;
}

// Starts at the last node, which a successful parse makes the root.
vexlor::Result<ExprValue> evaluate_expression(const Expression& expression, const ExprNames& names) {
  return Evaluator(expression, names).at(static_cast<int>(expression.nodes.size()) - 1);
}

vexlor::Result<std::string> evaluate_text(std::string_view text, const ExprNames& names) {
  auto expression = parse_expression(text);
  if (!expression) return vexlor::error(expression.error());
  auto value = evaluate_expression(*expression, names);
  if (!value) return vexlor::error(value.error());
  return expr_value_text(*value);
}

// "x={x}, {{ok}}" gives the literal "x=", the expression x, and the literal ", {ok}". Literal text
// builds up until an expression or the end, so neighbouring text always lands in a single part.
// The first "}" closes an expression, so "{}" fails with "in {}: at 1: expected a value at the
// end".
vexlor::Result<LogTemplate> parse_log_template(std::string_view text) {
  LogTemplate message;
  std::string literal;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      literal += c;
      ++at;
      continue;
    }
    if (c == '}') return vexlor::error("at " + std::to_string(at + 1) + ": a '}' without its '{' (write }} for a brace)");
    if (c != '{') {
      literal += c;
      continue;
    }
    const size_t close = text.find('}', at + 1);
    if (close == std::string_view::npos)
      return vexlor::error("at " + std::to_string(at + 1) + ": a '{' without its '}' (write {{ for a brace)");
    auto expression = parse_expression(text.substr(at + 1, close - at - 1));
    if (!expression) return vexlor::error("in {" + std::string(text.substr(at + 1, close - at - 1)) + "}: " + expression.error());
    if (!literal.empty()) message.parts.push_back({std::move(literal), std::nullopt});
    literal.clear();
    message.parts.push_back({"", std::move(*expression)});
    at = close;
  }
  if (!literal.empty()) message.parts.push_back({std::move(literal), std::nullopt});
  return message;
}

// A failing part does not stop the message. It shows as its error in braces, for example "{at 1:
// ...}", while the other parts are still written.
std::string format_log_message(const LogTemplate& message, const ExprNames& names) {
  std::string text;
  for (const LogTemplate::Part& part : message.parts) {
    if (!part.expression) {
      text += part.text;
      continue;
    }
    const auto value = evaluate_expression(*part.expression, names);
    text += value ? expr_value_text(*value) : "{" + value.error() + "}";
  }
  return text;
}

}  // namespace quillfen_host
