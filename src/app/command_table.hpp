#pragma once

// The table of the commands of the front end: each name with its way of running and the wrapper
// that reads its arguments, calls its body and answers. Each area of src/commands/ adds its own
// commands, name, way of running and wrapper together; `main` has `commands::register_all` fill
// the program's table before any command is called. A command added without a wrapper answers
// "not available yet: <name>".

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zept::app {

class Call;
using Wrapper = void (*)(Call&);

enum class RunsOn {
  Thread,  // one at a time, in arrival order, on the command thread
  Task,    // on a task of its own
};

struct CommandEntry {
  std::string_view name;
  RunsOn runs = RunsOn::Thread;
  Wrapper wrapper = nullptr;
};

class CommandTable {
 public:
  // Adds a command. The name must outlive the table (the areas pass literals). A name that the
  // table holds already is a mistake in this program, not in its input: it is refused by stopping
  // the program with the name, at start, before any command is served.
  void add(std::string_view name, RunsOn runs, Wrapper wrapper);

  // The entry of exactly that name; allocates nothing. It looks only at the few names of the
  // same length, which most often differ in their first bytes. The entries stay where they are
  // once the registration is over.
  const CommandEntry* find(std::string_view name) const noexcept;
  // Every entry, by length of the name, then in byte order.
  std::span<const CommandEntry> entries() const { return m_entries; }

 private:
  std::vector<CommandEntry> m_entries;
  // For each length, the index of the first entry of that length or longer; one more slot than
  // the longest name, which holds the number of entries.
  std::vector<std::size_t> m_first_of_length{0};
};

// The program's one table. It is filled once at start, on one thread, before the first command
// is called; after that it is only read.
CommandTable& command_table();

}  // namespace zept::app
