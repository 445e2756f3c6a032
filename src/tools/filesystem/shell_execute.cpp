/*
 * Runs one program and reports its exit code, output and duration. The program and its arguments
 * come either from the command with an "args" array, or from the command text cut at white space.
 * They are gathered with the folder, time limit and cancel handle into one request, and the way
 * the run ended decides between an error and a result. A program that exits with a non-zero code
 * still gives a normal result.
 */
#include "tools/filesystem/shell_execute.hpp"

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/schema.hpp"
#include "tools/tool_text.hpp"

namespace zept::tools::filesystem {

namespace {

constexpr std::uint64_t k_default_limit_seconds = 30;
constexpr std::uint64_t k_largest_limit_seconds = 120;

// The command text cut at runs of Unicode white space; quotes have no meaning.
std::vector<std::string> split_at_white_space(std::string_view command) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t pos = 0;
  while (pos < command.size()) {
    const std::size_t start = pos;
    // Decoding moves the position past one character, so the bytes between start and pos are
    // tested as a whole and a white space character of several bytes is recognised.
    text::decode_utf8(command, pos);
    const std::string_view character = command.substr(start, pos - start);
    if (text::is_space_char(character)) {
      // Leading and repeated white space makes no empty pieces: "ls  -la " gives "ls" and "-la".
      if (!piece.empty())
        pieces.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is cleared before the next piece is
      // built in it.
      piece.clear();
    } else {
      piece += character;
    }
  }
  if (!piece.empty())
    pieces.push_back(std::move(piece));
  return pieces;
}

// The output as text: invalid bytes replaced, and a cut output ending with a note of how much
// more there was.
std::string output_text(const process::Output& output) {
  return marked_cut(output.kept, output.dropped);
}

}  // namespace

json::Value ShellExecuteTool::parameters() const {
  return schema::object(
      {{"command", schema::property("string")},
       {"args", schema::property_with("array", {}, {{"items", schema::property("string")}})},
       {"cwd", schema::property("string")},
       {"timeout_secs", schema::property_with("integer", {}, {{"default", 30}})}},
      {"command"});
}

Result<json::Value> ShellExecuteTool::execute(json::Value arguments,
                                              const ToolContext& context) const {
  if (!arguments.is_object() || !arguments.contains("command") ||
      !arguments["command"].is_string()) {
    return fail(AppError::validation("command is required"));
  }
  const std::string command = arguments["command"].get<std::string>();

  std::uint64_t limit = k_default_limit_seconds;
  if (auto asked = schema::non_negative_integer(arguments, "timeout_secs")) {
    // A request for 300 seconds runs with 120, and the timeout message names this reduced limit.
    limit = std::min(*asked, k_largest_limit_seconds);
  }

  process::Request request;
  request.output_cap = k_tool_text_limit;
  if (const auto cwd = policy::path_argument_text(arguments, name(), "cwd")) {
    auto folder = paths::expand_user_path(*cwd);
    if (!folder)
      return fail(folder.error().to_app_error());
    request.working_folder = *folder;
  }

  // With an array, even an empty one, the command is taken whole as the program name: "my tool"
  // stays one name, spaces included. An "args" of another type is treated as absent and the
  // command is split.
  if (auto it = arguments.find("args"); it != arguments.end() && it->is_array()) {
    request.program = command;
    for (const auto& argument : *it) {
      if (argument.is_string())
        request.arguments.push_back(argument.get<std::string>());
    }
  } else {
    auto pieces = split_at_white_space(command);
    // A command of white space alone gives no pieces; the front and begin() + 1 below need at
    // least one.
    if (pieces.empty())
      return fail(AppError::validation("command cannot be empty"));
    request.program = std::move(pieces.front());
    request.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                             std::make_move_iterator(pieces.end()));
  }
  request.time_limit = std::chrono::seconds(limit);
  request.cancel = context.cancel.get();

  // A missing outcome means the run itself failed; a run that was timed out or cancelled comes
  // back as an outcome and is told apart by its end.
  auto outcome = process::run(request);
  if (!outcome)
    return fail(AppError::plain("Failed to execute command: " + outcome.error().text()));
  switch (outcome->end) {
    case process::Outcome::End::TimedOut:
      return fail(AppError::plain(fmt::format("Command timed out after {}s", limit)));
    case process::Outcome::End::Cancelled:
      return fail(AppError::cancelled());
    case process::Outcome::End::Exited:
      break;
  }
  json::Value result = json::Value::object();
  result["command"] = command;
  result["duration_ms"] = static_cast<std::uint64_t>(outcome->duration.count());
  result["exit_code"] = outcome->exit_code;
  result["stderr"] = output_text(outcome->err);
  result["stdout"] = output_text(outcome->out);
  return result;
}

}  // namespace zept::tools::filesystem
