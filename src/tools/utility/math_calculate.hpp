#pragma once

// `math_calculate`: arithmetic evaluated exactly as written, by a tokeniser and a recursive-descent
// evaluator of our own over doubles, so that nothing but the listed operators, constants and
// functions can ever be evaluated.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/registry.hpp"

namespace zept::tools::utility {

using Token = std::string;

// Groups, function arguments and unary signs nested deeper than this are refused, so that a long
// expression cannot exhaust the stack.
inline constexpr int k_max_nesting = 256;

// The tokens of the expression, or the "Unexpected character" text.
Result<std::vector<Token>> tokenize(std::string_view expression);

// The three levels of the evaluator. Each evaluates the longest expression of its level that
// starts at `position` and leaves `position` on the first token it did not use; `depth` counts the
// nesting so far.
Result<double> evaluate_expression(const std::vector<Token>& tokens, std::size_t& position,
                                   int depth = 0);
Result<double> parse_term(const std::vector<Token>& tokens, std::size_t& position, int depth = 0);
Result<double> parse_factor(const std::vector<Token>& tokens, std::size_t& position, int depth = 0);

// The whole expression's value, or the error text (without the "Math calculation error: " prefix).
Result<double> calculate(std::string_view expression);

// The value as decimal text: whole values below 10^15 without a point, others in the shortest
// digits that read back as the same double, always positional; "NaN", "inf", "-inf", "-0".
std::string format_value(double value);

class MathCalculateTool : public Tool {
 public:
  std::string name() const override { return "math_calculate"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::utility
