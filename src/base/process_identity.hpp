#pragma once

// Which process is which, for other processes to ask later: a process id names a process only
// while it runs, and the system hands it out again afterwards, so a process is known by its id
// together with the boot and the moment it started (/proc/<pid>/stat). A process that has ended,
// and one that has died but is not yet reaped, is gone.

#include <optional>
#include <string>

namespace zept::process {

// The fields of /proc/<pid>/stat that the program reads.
struct StatFacts {
  char state = '?';
  int parent = 0;
  // Clock ticks after boot.
  unsigned long long start_ticks = 0;
};

// The facts of a process; none when it is gone or its stat cannot be read.
std::optional<StatFacts> read_stat(int pid);

struct Identity {
  int pid = 0;
  // The boot and the start time of the process, as one text.
  std::string started;

  bool operator==(const Identity&) const = default;
};

// The process that runs under `pid` now; none when none runs.
std::optional<Identity> identity_of(int pid);
// This process.
const Identity& current_identity();

// Whether the process that `identity` names still runs: its id is in use, by the process that
// started then, and it has not died.
bool is_running(const Identity& identity);

}  // namespace zept::process
