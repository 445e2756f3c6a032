#pragma once

// The table of the 106 commands of the front end: each name with its way of running and the
// wrapper that reads its arguments, calls its body and answers. The names and ways of running are
// listed in command_table.cpp; each area of src/commands/ attaches its wrappers from one
// registration function. A command whose area has not attached a wrapper answers
// "not available yet: <name>".

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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
  static constexpr std::size_t k_count = 106;
  static constexpr std::size_t k_min_length = 9;
  static constexpr std::size_t k_max_length = 29;

  explicit CommandTable(std::span<const CommandEntry> entries);

  // The entry of exactly that name. Allocates nothing: it selects on the length (no name is
  // shorter than 9 bytes, longer than 29 or exactly 12 long), then compares whole words.
  const CommandEntry* find(std::string_view name) const noexcept;
  std::span<const CommandEntry> entries() const { return m_entries; }

  // Attaches the wrapper of a command; the name must be one of the table's.
  void attach(std::string_view name, Wrapper wrapper);

 private:
  using Words = std::array<std::uint64_t, 4>;
  static Words pack(std::string_view name) noexcept;

  std::array<CommandEntry, k_count> m_entries{};
  std::array<Words, k_count> m_words{};
  // For each length, the range [first, last) of entries of that length.
  std::array<std::uint8_t, k_max_length + 2> m_first_of_length{};
};

// The table with every area's wrappers attached; built once, on first use.
const CommandTable& command_table();

}  // namespace zept::app
