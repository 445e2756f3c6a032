/*
 * Checks a calculator that takes an expression as text and returns both a number and a formatted
 * string. Two tables go through the tool, one for values and one for error texts, using a helper
 * that folds either outcome into one string. The last test skips the tool and compares the
 * evaluator and the formatter with an independent Python script. Together they pin the grammar,
 * including its unusual precedence, so a change to the parser shows up here first.
 */
#include "tools/utility/math_calculate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "support/run_shell.hpp"
#include "test_paths.hpp"

namespace zept::tools::utility {
namespace {

// The tool's answer as "formatted | result" or as the error's display text.
std::string answer_for_arguments(const json::Value& arguments) {
  auto answer = MathCalculateTool().execute(arguments, ToolContext{});
  // Leaving here on an error also keeps the lookup below away from arguments such as null or an
  // array, which hold no "expression".
  if (!answer)
    return answer.error().display();
  EXPECT_EQ((*answer)["expression"], arguments["expression"]);
  return (*answer)["formatted"].get<std::string>() + " | " + json::dump((*answer)["result"]);
}

std::string answer_for(const std::string& expression) {
  return answer_for_arguments(json::Value{{"expression", expression}});
}

TEST(MathCalculate, EvaluatesByTheGrammarAndFormatsPositionally) {
  // Powers group from the left: 2^3^2 is (2^3)^2 = 64, not 2^9 = 512. A sign binds tighter than a
  // power, so -2^2 is (-2)^2 = 4, and -10^401 is minus infinity only because the exponent is odd.
  // A remainder takes the sign of the dividend, and halves round away from zero.
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"(15 * 4.5) + sqrt(144)", "79.5 | 79.5"},
      {"2^10", "1024 | 1024.0"},
      {"2^3^2", "64 | 64.0"},
      {"-2^2", "4 | 4.0"},
      {"2^-1", "0.5 | 0.5"},
      {"--3", "3 | 3.0"},
      {"+ + 4", "4 | 4.0"},
      {"10 - 4 - 3", "3 | 3.0"},
      {"2 + 3 * 4", "14 | 14.0"},
      {"2 * 3 ^ 2", "18 | 18.0"},
      {"PI", "3.141592653589793 | 3.141592653589793"},
      {"E", "2.718281828459045 | 2.718281828459045"},
      {"0.1 + 0.2", "0.30000000000000004 | 0.30000000000000004"},
      {"2^60", "1152921504606847000 | 1.152921504606847e18"},
      {"10^15", "1000000000000000 | 1000000000000000.0"},
      {"0.0000001", "0.0000001 | 1e-7"},
      {"-7 % 3", "-1 | -1.0"},
      {"5.5 % 2", "1.5 | 1.5"},
      {"log(-1)", "NaN | null"},
      {"10^400", "inf | null"},
      {"-10^401", "-inf | null"},
      {"inf", "inf | null"},
      {"nan", "NaN | null"},
      {"round(2.5)", "3 | 3.0"},
      {"round(-2.5)", "-3 | -3.0"},
      {"floor(-0.5)", "-1 | -1.0"},
      {"-0", "-0 | -0.0"},
      {"5.", "5 | 5.0"},
      {".5", "0.5 | 0.5"},
      {"  7  ", "7 | 7.0"},
      {"Sqrt(16)", "4 | 4.0"},
  };
  for (const auto& c : cases) {
    // The left part is written without an exponent and the right part is the JSON number, which
    // becomes null for infinities and NaN. For 2^60 the shortest digits that read back to the same
    // double are padded with zeros, giving 1152921504606847000 although the exact value ends in
    // 6976.
    EXPECT_EQ(answer_for(c.expression), c.expected) << c.expression;
  }
}

TEST(MathCalculate, ReportsEachFailureWithItsText) {
  const std::string prefix = "Math calculation error: ";
  // There is no exponent notation and no implied multiplication: in "1e5" the number ends after 1
  // and "e5" is left over, while "e5" alone is an unknown name. Digits and dots are gathered into
  // one token, so "1.2.3" fails as a whole. The multiplication sign is reported as a full
  // character, not as its first byte. Signs count towards the nesting limit just as parentheses
  // do.
  const struct {
    std::string expression;
    std::string expected;
  } cases[] = {
      {"1e5", "Unexpected token near 'e5'"},
      {"2pi", "Unexpected token near 'pi'"},
      {"2 3", "Unexpected token near '3'"},
      {"(1))", "Unexpected token near ')'"},
      {"e5", "Invalid token 'e5' in expression"},
      {"1/0", "Division by zero"},
      {"1/(2-2)", "Division by zero"},
      {"5 % 0", "Modulo by zero"},
      {"sqrt(-1)", "Square root of negative number"},
      {"max(1, 2)", "Invalid token 'max' in expression"},
      {"sqrt(16, 9)", "Missing closing parenthesis ')' for function 'sqrt'"},
      {"sqrt 4", "Expected '(' after function 'sqrt'"},
      {"(1 + 2", "Missing closing parenthesis ')'"},
      {"   ", "Expression is empty"},
      {"2 & 3", "Unexpected character: '&'"},
      {"2 \u00d7 3", "Unexpected character: '\u00d7'"},
      {"_x", "Unexpected character: '_'"},
      {"1.2.3", "Invalid token '1.2.3' in expression"},
      {".", "Invalid token '.' in expression"},
      {"2+", "Unexpected end of expression"},
      {"-", "Unexpected end of expression"},
      {std::string(50000, '(') + "1" + std::string(50000, ')'), "Expression is nested too deeply"},
      {std::string(50000, '-') + "1", "Expression is nested too deeply"},
  };
  for (const auto& c : cases) {
    // The expression is shortened because two of them run to 50,000 characters or more.
    EXPECT_EQ(answer_for(c.expression), prefix + c.expected) << c.expression.substr(0, 40);
  }
  // The deepest accepted nesting still evaluates.
  EXPECT_EQ(answer_for(std::string(k_max_nesting, '(') + "1" + std::string(k_max_nesting, ')')),
            "1 | 1.0");
  for (const auto* arguments : {R"({"expression": 5})", "{}", "null", R"(["1+1"])"}) {
    EXPECT_EQ(answer_for_arguments(json::parse_text(arguments).value()),
              "validation error: expression is required")
        << arguments;
  }
}

// Thousands of generated expressions, evaluated by a reference evaluator of the same grammar in
// Python, whose shortest round-trip digits (repr) are the oracle of the formatting.
TEST(MathCalculate, AgreesWithTheReferenceEvaluator) {
  const std::string oracle = std::string(ZEPT_TEST_FIXTURES) + "/../support/math_oracle.py";
  // The script prints one JSON object per line, with either "formatted" or "error"; the first
  // number is how many it should print, and the final count relies on it.
  const std::string lines = testing_support::run_shell("python3 '" + oracle + "' 4000 20261215");
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const auto line = json::parse_text(lines.substr(start, end - start)).value();
    // A last line without a newline leaves end at npos; start then moves to the end of the text
    // and the loop stops.
    start = end == std::string::npos ? lines.size() : end + 1;
    const auto expression = line["expression"].get<std::string>();
    const auto value = calculate(expression);
    // Errors are compared by their text as well, and the prefix keeps them from matching a
    // formatted number.
    const std::string got = value ? format_value(*value) : "error: " + value.error().text();
    const std::string expected = line.contains("error")
                                     ? "error: " + line["error"].get<std::string>()
                                     : line["formatted"].get<std::string>();
    // The counter grows only when the two differ, since && stops early otherwise. The first ten
    // mismatches are printed, while the rest are only counted.
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << json::quote(expression) << " gave " << got << ", expected " << expected;
    }
    ++checked;
  }
  // Without this check a script that failed to start would print nothing, the loop would not run,
  // and zero mismatches would look like success.
  EXPECT_EQ(checked, 4000u);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace zept::tools::utility
