#pragma once

// Child processes started directly from a program and its arguments, never through a shell, with
// their two outputs piped back. A child runs in a process group of its own, reads /dev/null as its
// standard input and inherits no descriptor but the two pipes; on its time limit or when the
// caller's token is cancelled the whole group receives SIGTERM, then SIGKILL after 2 s, and the
// child is reaped. Once it is reaped, what it started and left running, also outside its group
// (see base/descendants.hpp), is ended the same way, so nothing it started outlives the call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace zept::process {

struct Request {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> working_folder;
  std::chrono::milliseconds time_limit{30'000};
  // Each output keeps at most this many bytes; the rest is read and counted, never held.
  std::size_t output_cap = 1'048'576;
  CancelToken* cancel = nullptr;
};

struct Output {
  std::string kept;
  std::uint64_t dropped = 0;
};

struct Outcome {
  enum class End { Exited, TimedOut, Cancelled };
  End end = End::Exited;
  // The exit status, or 128 + the signal's number for a process that a signal ended.
  int exit_code = 0;
  Output out;
  Output err;
  std::chrono::milliseconds duration{0};
};

// The path of the program: a name with a "/" as given, else the first executable file of that
// name in a PATH entry (entries that are empty or "." name the current folder and are skipped).
std::optional<std::string> find_program(const std::string& program);

// Runs the program to its end, its time limit or the cancellation of the token. The call ends
// when the child exits: its outputs are read until they close, for 1.5 s at most; what it left
// running and still holding them then is ended with its group, as on the time limit. A failure to
// start or to read is Plain with the operating system's error text.
Result<Outcome> run(const Request& request);

// A child that talks over its standard input and output: both are pipes whose other ends the
// caller owns (both close on exec), standard error goes to /dev/null. The program is looked up
// on PATH as the system does it and run directly, each argument one argv entry, in a process
// group of its own, with no descriptor of ours but the two pipes; environment and working folder
// are inherited. A failure to start is Plain with the operating system's error text.
struct PipedChild {
  int pid = -1;
  int input = -1;   // the child's standard input, to write to
  int output = -1;  // the child's standard output, to read from
};
Result<PipedChild> spawn_piped(const std::string& program,
                               const std::vector<std::string>& arguments);

// Ends a child started in a group of its own: SIGTERM to the group, up to `grace` for the child
// to exit, SIGKILL to the group, then the child is reaped. Blocks for at most the grace.
void end_group_and_reap(int pid, std::chrono::milliseconds grace);

}  // namespace zept::process
