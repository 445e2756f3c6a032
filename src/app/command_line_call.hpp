#pragma once

// `zept call <command> [json-arguments | -]`: one command against the database under ~/.zept,
// without a window; "-" reads the arguments from standard input. The answer's JSON goes to
// standard output (exit code 0), an error's text to standard error (exit code 1); events emitted
// meanwhile go to standard error, one JSON object a line.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::app {

// The text of a command line's JSON arguments: the argument itself, or for "-" all of standard
// input (one argument is capped by the kernel at 128 KiB). The error says what could not be read.
Result<std::string> command_line_arguments(const std::string& argument);

// Writes one answer and its line end to standard output, as the bytes it holds (a long answer
// is not measured again), and flushes it. False when any of it could not be written (a full
// disk, a closed pipe): the caller then says `k_unwritten_answer` and fails, since an answer that
// never arrived is no answer given.
bool write_answer_line(std::string_view text);
inline constexpr std::string_view k_unwritten_answer = "cannot write the answer to standard output";

int run_command_line_call(const std::string& command, const std::optional<std::string>& arguments);

}  // namespace zept::app
