/*
 * Turns an arithmetic expression given as text into a JSON answer with the value as a number and
 * as decimal text. The text is cut into a flat list of tokens, and the value is computed while
 * that list is read, without building a tree. All levels of the evaluator share one position that
 * only moves forward: sums call products, products call power chains, and these call factors,
 * which start again at sums for a parenthesised group or a function argument. The caller at the
 * top must then check that no token is left over.
 */
#include "tools/utility/math_calculate.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "tools/schema.hpp"

namespace zept::tools::utility {

namespace {

// A comma becomes a token, but no level of the evaluator takes one, so "abs(1,2)" stops at the
// comma and reports the missing ")" of abs.
constexpr std::string_view k_single_char_tokens = "+-*/%^(),";
constexpr double k_e = 2.718281828459045;
constexpr double k_pi = 3.141592653589793;

using Value = Result<double>;

// The expression is the model's input: a fault in it is a validation failure, whose text the
// tool passes on after its own prefix.
std::unexpected<AppError> error(std::string text) {
  return fail(AppError::validation(std::move(text)));
}

// Expects the bytes of exactly one character: it is blank when the Unicode trim leaves nothing of
// it.
bool is_space(std::string_view character) {
  return text::trim_unicode(character).empty();
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Plain range checks do not depend on the locale, and the bytes of a non-ASCII character never
// pass as letters.
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bounds check comes first, so callers may ask about the position just past the last token and
// get false instead of reading outside the list.
bool is(const std::vector<Token>& tokens, std::size_t position, char c) {
  return position < tokens.size() && tokens[position].size() == 1 && tokens[position][0] == c;
}

// Decimal digits with at most one point, as in 12.5, 5. and .5, read as the nearest double
// whatever the locale; or one of the words of infinity and not-a-number.
std::optional<double> to_number(const Token& token) {
  // The tokeniser has already lower-cased words, so "Inf" and "NaN" in the input match here too.
  if (token == "inf" || token == "infinity")
    return HUGE_VAL;
  if (token == "nan")
    return std::nan("");
  std::size_t points = 0;
  std::size_t digits = 0;
  for (char c : token) {
    if (c == '.') {
      ++points;
    } else if (is_digit(c)) {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "1.2.3" for its two points and "." for having no digit. The caller then reports the
  // token as invalid.
  if (points > 1 || digits == 0)
    return std::nullopt;
  double value = 0;
  const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (status == std::errc() && end == token.data() + token.size())
    return value;
  // On a range error from_chars leaves the value untouched, so the 0 set above must not be
  // returned as the result; a 1 followed by 400 zeros has to become infinity.
  if (status != std::errc::result_out_of_range)
    return std::nullopt;
  // Too large or too small for the fast reader: the C library's reader rounds these correctly
  // (to infinity, to zero or to a subnormal), in the "C" locale so that "." stays the point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // No end pointer is needed, because the loop above let through only digits and points, with one
  // point at most.
  return strtod_l(token.c_str(), nullptr, c_locale);
}

// Each lambda captures nothing and so converts to a plain function pointer, with the double
// overload chosen inside it. Angles are in radians, log is the natural logarithm, and round takes
// halves away from zero, so round(-2.5) is -3.
std::optional<double (*)(double)> function_named(const Token& name) {
  if (name == "abs")
    return [](double x) { return std::fabs(x); };
  if (name == "sin")
    return [](double x) { return std::sin(x); };
  if (name == "cos")
    return [](double x) { return std::cos(x); };
  if (name == "tan")
    return [](double x) { return std::tan(x); };
  if (name == "log")
    return [](double x) { return std::log(x); };
  if (name == "exp")
    return [](double x) { return std::exp(x); };
  if (name == "sqrt")
    return [](double x) { return std::sqrt(x); };
  if (name == "ceil")
    return [](double x) { return std::ceil(x); };
  if (name == "floor")
    return [](double x) { return std::floor(x); };
  if (name == "round")
    return [](double x) { return std::round(x); };
  return std::nullopt;
}

// factor, then any number of ("^", factor), left to right.
Value parse_power_chain(const std::vector<Token>& tokens, std::size_t& position, int depth) {
  // The loop makes powers group from the left: 2^3^2 is 8^2 = 64. A sign belongs to the factor and
  // is applied before the power, so -2^2 is (-2)^2 = 4.
  double value = ZEPT_TRY(parse_factor(tokens, position, depth));
  while (is(tokens, position, '^')) {
    ++position;
    const double exponent = ZEPT_TRY(parse_factor(tokens, position, depth));
    value = std::pow(value, exponent);
  }
  return value;
}

// Writes the digits of a scientific form ("1.5e-07") positionally ("0.00000015").
std::string positional(std::string_view scientific) {
  std::string sign;
  if (scientific.front() == '-') {
    sign = "-";
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.')
      digits += c;
  }
  int exponent = 0;
  // from_chars accepts a leading "-" but not a "+", so a plus sign is stepped over first.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  // The number of digits that stand before the point. For "1.5e-07" the digits are "15" and this
  // is -6, which puts six zeros between "0." and "15".
  const long before_point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (before_point <= 0)
    return sign + "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
  // The number is whole, and zeros fill the places up to the point: 1.5e+20 has 2 digits and 21
  // places, so 19 zeros follow "15".
  if (before_point >= count) {
    return sign + digits + std::string(static_cast<std::size_t>(before_point - count), '0');
  }
  // The point falls inside the digits: 1.25e+01 has "125" with 2 places before the point, giving
  // "12.5".
  return sign + digits.substr(0, static_cast<std::size_t>(before_point)) + "." +
         digits.substr(static_cast<std::size_t>(before_point));
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view expression) {
  std::vector<Token> tokens;
  // Tokens are mostly separated by blanks; reserving spares the copies of a growing list.
  tokens.reserve(expression.size() / 2 + 1);
  std::size_t pos = 0;
  while (pos < expression.size()) {
    const char c = expression[pos];
    if (k_single_char_tokens.find(c) != std::string_view::npos) {
      tokens.emplace_back(1, c);
      ++pos;
    } else if (is_digit(c) || c == '.') {
      const std::size_t start = pos;
      // Takes every digit and point in a row and leaves the check to to_number. An exponent is not
      // part of a number: "1e5" becomes "1" and "e5", and calculate then rejects "e5".
      while (pos < expression.size() && (is_digit(expression[pos]) || expression[pos] == '.'))
        ++pos;
      tokens.emplace_back(expression.substr(start, pos - start));
    } else if (is_ascii_letter(c)) {
      const std::size_t start = pos;
      while (pos < expression.size() && (is_ascii_letter(expression[pos]) ||
                                         is_digit(expression[pos]) || expression[pos] == '_')) {
        ++pos;
      }
      // Lower-casing here lets "SQRT" and "Pi" match the lower-case names that the evaluator
      // compares with.
      tokens.push_back(text::to_lower_ascii(expression.substr(start, pos - start)));
    } else {
      // Decoding moves next past a whole character, so a blank of several bytes is skipped at once
      // and the error text shows the full character, not its first byte.
      std::size_t next = pos;
      text::decode_utf8(expression, next);
      const std::string_view character = expression.substr(pos, next - pos);
      if (!is_space(character)) {
        return error(fmt::format("Unexpected character: '{}'", text::repair_utf8(character)));
      }
      pos = next;
    }
  }
  return tokens;
}

Result<double> evaluate_expression(const std::vector<Token>& tokens, std::size_t& position,
                                   int depth) {
  // Operands are complete terms, which is why products bind tighter than sums. The loop groups
  // from the left, so 10-4-3 is 3, and a long sum adds no nesting because depth is passed on
  // unchanged.
  double value = ZEPT_TRY(parse_term(tokens, position, depth));
  while (is(tokens, position, '+') || is(tokens, position, '-')) {
    const char op = tokens[position][0];
    ++position;
    const double right = ZEPT_TRY(parse_term(tokens, position, depth));
    value = op == '+' ? value + right : value - right;
  }
  return value;
}

Result<double> parse_term(const std::vector<Token>& tokens, std::size_t& position, int depth) {
  double value = ZEPT_TRY(parse_power_chain(tokens, position, depth));
  while (is(tokens, position, '*') || is(tokens, position, '/') || is(tokens, position, '%')) {
    const char op = tokens[position][0];
    ++position;
    const double right = ZEPT_TRY(parse_power_chain(tokens, position, depth));
    if (op == '*') {
      value *= right;
    } else if (op == '/') {
      // Tested explicitly because dividing doubles by zero would give infinity or NaN rather than
      // an error. Negative zero compares equal to 0 and is refused as well.
      if (right == 0)
        return error("Division by zero");
      value /= right;
    } else {
      if (right == 0)
        return error("Modulo by zero");
      // The remainder takes the sign of the left operand: -7 % 3 is -1.
      value = std::fmod(value, right);
    }
  }
  return value;
}

Result<double> parse_factor(const std::vector<Token>& tokens, std::size_t& position, int depth) {
  // Every way to recurse passes through here with depth + 1, so this one test bounds them all.
  // Depth 256 is still accepted and 257 is refused.
  if (depth > k_max_nesting)
    return error("Expression is nested too deeply");
  // Leading plus signs change nothing and are skipped in a loop, so they use no nesting depth.
  while (is(tokens, position, '+'))
    ++position;
  // Must come before the token is read below, since "2+" or a lone "+" brings the position to the
  // end of the list.
  if (position >= tokens.size())
    return error("Unexpected end of expression");

  const Token& token = tokens[position];
  if (is(tokens, position, '(')) {
    ++position;
    const double value = ZEPT_TRY(evaluate_expression(tokens, position, depth + 1));
    if (!is(tokens, position, ')'))
      return error("Missing closing parenthesis ')'");
    ++position;
    return value;
  }
  if (is(tokens, position, '-')) {
    ++position;
    // Recursing lets signs pile up, so --3 is 3, at the cost of one nesting level for each minus.
    return -ZEPT_TRY(parse_factor(tokens, position, depth + 1));
  }
  if (token == "e") {
    ++position;
    return k_e;
  }
  if (token == "pi") {
    ++position;
    return k_pi;
  }
  // Tried before numbers so that a function name without its parenthesis gets its own message
  // instead of "Invalid token".
  if (auto function = function_named(token)) {
    const std::string name = token;
    ++position;
    if (!is(tokens, position, '('))
      return error(fmt::format("Expected '(' after function '{}'", name));
    ++position;
    const double argument = ZEPT_TRY(evaluate_expression(tokens, position, depth + 1));
    if (!is(tokens, position, ')')) {
      return error(fmt::format("Missing closing parenthesis ')' for function '{}'", name));
    }
    ++position;
    // Only this domain error is reported. Other functions follow the C library, so log(0) gives
    // -inf and log(-1) gives NaN, and both go on as ordinary values.
    if (name == "sqrt" && argument < 0)
      return error("Square root of negative number");
    return (*function)(argument);
  }
  if (auto number = to_number(token)) {
    ++position;
    return *number;
  }
  return error(fmt::format("Invalid token '{}' in expression", token));
}

Result<double> calculate(std::string_view expression) {
  const std::string_view trimmed = text::trim_unicode(expression);
  if (trimmed.empty())
    return error("Expression is empty");
  const auto tokens = ZEPT_TRY(tokenize(trimmed));
  std::size_t position = 0;
  const double value = ZEPT_TRY(evaluate_expression(tokens, position));
  // The evaluator stops at the first token it cannot use without calling that an error. Without
  // this test "2 3" would give 2, and "2pi" would too, as there is no implied multiplication.
  if (position < tokens.size()) {
    return error(fmt::format("Unexpected token near '{}'", tokens[position]));
  }
  return value;
}

std::string format_value(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  // The magnitude test comes first and keeps the whole-number form to values a double holds
  // exactly. Everything else takes the shortest-digits path below, so 0.1+0.2 shows as
  // 0.30000000000000004.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    if (value == 0)
      return std::signbit(value) ? "-0" : "0";
    return fmt::format("{:.0f}", value);
  }
  // The shortest scientific form of a double needs at most 24 characters, so the conversion cannot
  // run out of room and its status is ignored.
  char buffer[64];
  const auto [end, status] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)status;
  return positional(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

std::string MathCalculateTool::description() const {
  return "Evaluate a mathematical or arithmetic expression deterministically (supports +, -, *, /, "
         "%, ^, sqrt, abs, ceil, floor, round, sin, cos, tan, log, exp, pi, e).";
}

json::Value MathCalculateTool::parameters() const {
  return schema::object(
      {{"expression",
        schema::property("string",
                         "The mathematical expression to evaluate (e.g. '(15 * 4.5) + sqrt(144)' "
                         "or '2^10')")}},
      {"expression"});
}

Result<json::Value> MathCalculateTool::execute(json::Value arguments, const ToolContext&) const {
  // Points into arguments, which this call owns until it returns, so the text is used without a
  // copy. A missing key, a value that is no string and arguments that are no object all leave it
  // null.
  const json::Value* expression = nullptr;
  if (arguments.is_object()) {
    if (auto it = arguments.find("expression"); it != arguments.end() && it->is_string()) {
      expression = &*it;
    }
  }
  if (expression == nullptr)
    return fail(AppError::validation("expression is required"));
  const auto& text = expression->get_ref<const std::string&>();
  auto value = calculate(text);
  if (!value)
    return fail(AppError::plain("Math calculation error: " + value.error().text()));

  json::Value out = json::Value::object();
  out["expression"] = text;
  out["formatted"] = format_value(*value);
  // JSON has no infinity or NaN, so "result" is null for them and "formatted" tells which one it
  // was.
  out["result"] = std::isfinite(*value) ? json::Value(*value) : json::Value(nullptr);
  return out;
}

}  // namespace zept::tools::utility
