/*
 * Runs the shell_execute tool against real child processes and compares its answer, as exact JSON
 * or error text, with the expected outcome. Up to the last test the calls happen in this process:
 * run turns JSON text into a call, and answer reduces the result to one comparable string. Tests
 * about stopping processes have the shell write a process id to a file, which read_file fetches
 * and gone_soon looks up in /proc. The last test starts the built program instead, so that it can
 * be sent a real signal.
 */
#include "tools/filesystem/shell_execute.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "support/run_shell.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::tools::filesystem {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<json::Value> run(const std::string& arguments, const ToolContext& context = {}) {
  return ShellExecuteTool().execute(json::parse_text(arguments).value(), context);
}

// The answer without its duration, or the error's display text.
std::string answer(const std::string& arguments) {
  auto result = run(arguments);
  if (!result)
    return result.error().display();
  // The duration differs from run to run, so only its type is checked before the rest is compared
  // as exact text.
  EXPECT_TRUE((*result)["duration_ms"].is_number_unsigned());
  result->erase("duration_ms");
  return json::dump(*result);
}

// Whether the process of that id is gone (or only a zombie waiting for its parent), within a
// generous deadline.
bool gone_soon(const std::string& pid_text) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + pid_text + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      return true;
    // The state letter follows the command name in parentheses, as in "812 (sleep) Z 1".
    if (line.find(") Z ") != std::string::npos)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gives the first line without its newline; a missing file gives an empty string, which the cancel
// test takes as "not written yet".
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(ShellExecute, RunsTheProgramDirectlyAndReportsItsOutcome) {
  testing_support::TempHome home;
  const std::string h = fs::canonical(home.path()).string();
  // Without args, command is split at spaces and quotes stay in the words: printf gets [%s], "two
  // and words" and repeats its format for each word. With args, even an empty list, command is the
  // program's whole name, so "git status" isn't found. Arguments that aren't strings are dropped,
  // which leaves only x of 5, null and x. The byte \377 isn't UTF-8 and becomes U+FFFD. Exit code
  // 137 is 128 + 9 for SIGKILL.
  const struct {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"command": "sh", "args": ["-c", "echo hi; echo err >&2; exit 3"]})",
       R"({"command":"sh","exit_code":3,"stderr":"err\n","stdout":"hi\n"})"},
      {R"({"command": "printf [%s] \"two words\""})",
       R"({"command":"printf [%s] \"two words\"","exit_code":0,"stderr":"","stdout":"[\"two][words\"]"})"},
      {R"({"command": "printf", "args": ["%s|", 5, null, "x"]})",
       R"({"command":"printf","exit_code":0,"stderr":"","stdout":"x|"})"},
      {R"({"command": "printf \\377"})",
       R"({"command":"printf \\377","exit_code":0,"stderr":"","stdout":")"
       "\ufffd"
       R"("})"},
      {R"({"command": "sh", "args": ["-c", "kill -9 $$"]})",
       R"({"command":"sh","exit_code":137,"stderr":"","stdout":""})"},
      {R"({"command": "sh", "args": ["-c", "ls /proc/$$/fd"]})",
       R"({"command":"sh","exit_code":0,"stderr":"","stdout":"0\n1\n2\n"})"},
      {R"({"command": "cat"})", R"({"command":"cat","exit_code":0,"stderr":"","stdout":""})"},
      {R"({"command": "pwd", "cwd": "~"})",
       R"({"command":"pwd","exit_code":0,"stderr":"","stdout":")" + h + R"(\n"})"},
      {R"({"command": "git status", "args": []})",
       "Failed to execute command: No such file or directory"},
      {R"({"command": "", "args": []})", "Failed to execute command: No such file or directory"},
      {R"({"command": "pwd", "cwd": "/etc/passwd"})", "Failed to execute command: Not a directory"},
      {R"({"command": "pwd", "cwd": "a/../b"})", "permission denied: path traversal rejected"},
      {R"({"command": " \t\u3000 "})", "validation error: command cannot be empty"},
      {R"({"command": 5})", "validation error: command is required"},
      {"{}", "validation error: command is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.arguments), c.expected) << c.arguments;
  }
}

// A shell that exits at once while a child it left in the background holds its output: the call
// answers when the shell ends (after a short grace for the pipes), with all it printed, and the
// background child ends with the group.
TEST(ShellExecute, AnswersWhenTheProgramEndsThoughABackgroundChildHoldsItsOutput) {
  testing_support::TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string();
  // Before, the call waited for the pipes to close: until its time limit, losing the output.
  auto result = run(
      R"({"command": "sh", "args": ["-c", "echo hi; sleep 300 & echo $! > sleeper; echo started"],)"
      R"( "cwd": ")" +
      folder + R"(", "timeout_secs": 60})");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)["stdout"], "hi\nstarted\n");
  EXPECT_EQ((*result)["exit_code"], 0);
  // Far from the time limit, let alone the sleep.
  EXPECT_LT((*result)["duration_ms"].get<std::uint64_t>(), 30'000u);
  const std::string sleeper = read_file(dir.path() / "sleeper");
  // An empty id would make gone_soon read /proc/stat, which exists, and wait out its deadline.
  ASSERT_FALSE(sleeper.empty());
  EXPECT_TRUE(gone_soon(sleeper));
}

TEST(ShellExecute, KeepsTheFirstMebibyteOfEachOutput) {
  auto result = run(
      R"({"command": "sh", "args": ["-c", "head -c 5000000 /dev/zero | tr '\\0' a; printf 'x\\303\\251' | head -c 1048577 >&2"]})");
  ASSERT_TRUE(result) << result.error().display();
  // 5,000,000 bytes less the 1,048,576 kept leaves 3,951,424. The limit counts per stream, so the
  // three bytes of stderr stay whole.
  EXPECT_EQ((*result)["stdout"],
            std::string(1'048'576, 'a') + "\n[output truncated: 3951424 more bytes]");
  EXPECT_EQ((*result)["stderr"], "x\u00e9");
  // A cut inside a character drops the character whole.
  result = run(
      R"({"command": "sh", "args": ["-c", "head -c 1048575 /dev/zero | tr '\\0' a; printf '\\303\\251b'"]})");
  ASSERT_TRUE(result);
  // The output has 1,048,575 + 2 + 1 bytes, and the limit falls between the two bytes of é. Both
  // go, and with the b they make the 3 bytes reported.
  EXPECT_EQ((*result)["stdout"],
            std::string(1'048'575, 'a') + "\n[output truncated: 3 more bytes]");
}

TEST(ShellExecute, EndsTheWholeGroupOnTheTimeLimit) {
  testing_support::TempDir dir;
  const std::string pid_file = dir.file("pid");
  const auto start = std::chrono::steady_clock::now();
  // The shell waits for its background sleep, so both are alive at the limit. Ending the shell
  // alone would leave the sleep running.
  EXPECT_EQ(answer(R"({"command": "sh", "args": ["-c", "sleep 30 & echo $! > )" + pid_file +
                   R"(; wait"], "timeout_secs": 1})"),
            "Command timed out after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_TRUE(gone_soon(read_file(pid_file))) << "the background child outlived the call";
  // Zero is a real limit here, not a way to ask for none.
  EXPECT_EQ(answer(R"({"command": "sleep", "args": ["5"], "timeout_secs": 0})"),
            "Command timed out after 0s");
}

TEST(ShellExecute, EndsTheGroupWhenTheRunIsCancelled) {
  testing_support::TempDir dir;
  const std::string pid_file = dir.file("pid");
  ToolContext context;
  std::thread canceller([&] {
    // Cancels once the child has written its id, so the cancel meets a running process.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The shell creates the file before echo fills it, so the loop waits for content, not for
    // existence. Past the deadline it cancels anyway.
    while (read_file(pid_file).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    context.cancel->cancel();
  });
  auto result = run(R"({"command": "sh", "args": ["-c", "echo $$ > )" + pid_file +
                        R"(; trap '' TERM; sleep 60"]})",
                    context);
  // Joined before the assertions: a failed one returns early, and destroying a joinable thread
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "cancelled");
  EXPECT_TRUE(gone_soon(read_file(pid_file))) << "a child that ignores SIGTERM gets SIGKILL";
}

// SIGTERM to `zept tool` cancels the call: the child ends and the program exits 130.
TEST(ShellExecute, ACommandLineCallEndsItsChildOnSigterm) {
  testing_support::TempHome home;
  const std::string h = home.path().string();
  const std::string zept = "ZEPT_CREDENTIAL_STORE=file HOME=" + h + " " + ZEPT_BINARY;
  testing_support::run_shell(
      zept +
      R"( call set_permission '{"toolName":"shell_execute","level":"execute","decision":"allow"}' 2>/dev/null)");
  // Single quotes leave $$ to the child shell, and exec keeps that id for the sleep. The loop
  // waits up to 1000 × 0.02 = 20 seconds for the id, so the signal meets a running child.
  const std::string script = zept +
                             R"( tool shell_execute '{"command":"sh","args":["-c","echo $$ > )" +
                             h + R"(/pid; exec sleep 60"]}' 2>)" + h + R"(/err & p=$!
for i in $(seq 1 1000); do [ -s )" +
                             h + R"(/pid ] && break; sleep 0.02; done
kill -TERM $p; wait $p; echo "rc=$?"; tail -n 1 )" +
                             h + "/err";
  // Death by an unhandled SIGTERM would give 128 + 15 = 143; 130 shows that the program caught the
  // signal and exited by itself.
  EXPECT_EQ(testing_support::run_shell(script), "rc=130\ncancelled\n");
  EXPECT_TRUE(gone_soon(read_file(home.path() / "pid")));
}

}  // namespace
}  // namespace zept::tools::filesystem
