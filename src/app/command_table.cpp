#include "app/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zept::app {

namespace {

bool name_before(const CommandEntry& entry, std::string_view name) {
  return entry.name < name;
}

}  // namespace

void CommandTable::add(std::string_view name, RunsOn runs, Wrapper wrapper) {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name, name_before);
  if (at != m_entries.end() && at->name == name) {
    std::fprintf(stderr, "the command %.*s is registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  m_entries.insert(at, CommandEntry{.name = name, .runs = runs, .wrapper = wrapper});
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name, name_before);
  return at != m_entries.end() && at->name == name ? &*at : nullptr;
}

CommandTable& command_table() {
  static CommandTable table;
  return table;
}

}  // namespace zept::app
