/*
 * Keeps the commands in a vector sorted by name length, then by bytes, beside an index of where
 * each length begins. Adding a command rebuilds that index; a lookup uses it to compare bytes
 * within one length group.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zept::app {

namespace {

bool shorter_or_before(const CommandEntry& entry, std::string_view name) {
  return entry.name.size() != name.size() ? entry.name.size() < name.size() : entry.name < name;
}

}  // namespace

void CommandTable::add(std::string_view name, RunsOn runs, Wrapper wrapper) {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name, shorter_or_before);
  if (at != m_entries.end() && at->name == name) {
    std::fprintf(stderr, "the command %.*s is registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  m_entries.insert(at, CommandEntry{.name = name, .runs = runs, .wrapper = wrapper});
  const std::size_t longest = m_entries.back().name.size();
  // With name lengths 3, 5 and 5 the slots become 0 0 0 0 1 1 3, so a lookup of length 5 scans
  // entries 1 and 2.
  m_first_of_length.assign(longest + 2, 0);
  std::size_t index = 0;
  for (std::size_t length = 0; length <= longest + 1; ++length) {
    while (index < m_entries.size() && m_entries[index].name.size() < length)
      ++index;
    m_first_of_length[length] = index;
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  const std::size_t length = name.size();
  // Also covers the empty table, whose single slot makes any length return here, and keeps the
  // read of slot length + 1 in range.
  if (length + 1 >= m_first_of_length.size())
    return nullptr;
  for (std::size_t i = m_first_of_length[length]; i < m_first_of_length[length + 1]; ++i) {
    if (std::memcmp(m_entries[i].name.data(), name.data(), length) == 0)
      return &m_entries[i];
  }
  return nullptr;
}

CommandTable& command_table() {
  static CommandTable table;
  return table;
}

}  // namespace zept::app
