// Times the policy's decision on a file-tool call inside a project (resolving an existing path to
// its canonical form included) over 1,000,000 calls, and the arithmetic tool on an expression of
// about 10,000 tokens.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "policy/engine.hpp"
#include "tools/utility/math_calculate.hpp"

// Builds a throwaway project folder with one real file, asks one policy engine the same question
// about it in a timed loop, deletes the folder, then times the arithmetic tool on one long
// expression. Both averages are printed together at the end, so a call that is not allowed or a
// calculation that fails ends the program with 1 and no figures.
int main() {
  using namespace zept;
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;

  std::string folder_pattern = (fs::temp_directory_path() / "zept-policy-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's in this string, so `root` can be taken from it only
  // afterwards.
  if (mkdtemp(folder_pattern.data()) == nullptr)
    return 1;
  const fs::path root = folder_pattern;
  fs::create_directories(root / "input");
  // The unnamed stream closes at the end of this statement, so the file exists in full before its
  // path is resolved.
  std::ofstream(root / "input/ledger.csv") << "a,b\n1,2\n";

  models::ProjectRecord project;
  project.directory_path = root.string();
  const auto engine = policy::PolicyEngine::for_project(project, {});
  const json::Value arguments = {{"path", (root / "input/ledger.csv").string()}};

  constexpr int k_calls = 1'000'000;
  int allowed = 0;
  auto start = Clock::now();
  for (int i = 0; i < k_calls; ++i) {
    if (engine.evaluate("filesystem_read", arguments) == policy::PermissionDecision::Allow)
      ++allowed;
  }
  const double evaluate_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / k_calls;
  fs::remove_all(root);
  // One refusal is enough to drop the figure, since the average would then mix two kinds of
  // decision.
  if (allowed != k_calls)
    return 1;

  // "1 + 2 * 3 - 4 / 5 + " repeated: 10 tokens per repetition.
  std::string expression;
  for (int i = 0; i < 1000; ++i)
    expression += "1 + 2 * 3 - 4 / 5 + ";
  // Each repetition ends in a plus, so the last one needs this operand: 1000 * 10 + 1 = 10,001
  // tokens.
  expression += "0";
  const json::Value math_arguments = {{"expression", expression}};
  const tools::utility::MathCalculateTool math;
  constexpr int k_rounds = 200;
  start = Clock::now();
  for (int i = 0; i < k_rounds; ++i) {
    if (!math.execute(math_arguments, tools::ToolContext{}))
      return 1;
  }
  const double math_us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / k_rounds;

  std::printf("policy evaluate (file tool in a project, existing path): %.0f ns per call\n",
              evaluate_ns);
  std::printf("math_calculate (10,001 tokens): %.0f us per call\n", math_us);
  return 0;
}
