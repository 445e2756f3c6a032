/*
 * Keeps the rows of the semantic_memory table in memory, sorted into groups, so that a search
 * scores only the rows of the wanted scope. Group 0 holds the global rows and each project has a
 * group of its own; a row can be in two. catch_up compares the table with the index by fingerprint
 * and passes differences to put and erase. Rows list their memberships and groups list their rows,
 * and join and leave_all change both sides together. search scores whole groups with score_rows,
 * then filters and sorts.
 */
#include "runtime/memory/index.hpp"

#include <algorithm>

#include "base/siphash.hpp"
#include "base/text.hpp"
#include "runtime/memory/scoring.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"

namespace zept::runtime::memory {

namespace {

// Marks a key as belonging to a project; distill writes its project keys with the same text.
constexpr std::string_view k_project_prefix = "project:";

// The project a key names by its prefix: the text between "project:" and the next ":". A key
// "project:a:b:c" is also in the scope of project "a:b"; searches for ids with a colon look for
// such keys among the rows of the id's first segment.
std::optional<std::string_view> key_project(std::string_view key) {
  if (!key.starts_with(k_project_prefix)) return std::nullopt;
  const auto colon = key.find(':', k_project_prefix.size());
  // A key such as "project:x", with no second colon, names no project. It is not global either, so
  // only a projectId in its value can put the row in a group.
  if (colon == std::string_view::npos) return std::nullopt;
  return key.substr(k_project_prefix.size(), colon - k_project_prefix.size());
}

// Ties go to the smaller key. Keys are unique, so the order of results does not depend on row
// positions, which leave_all changes.
bool better(float score_a, const std::string& key_a, float score_b, const std::string& key_b) {
  if (score_a != score_b) return score_a > score_b;
  return key_a < key_b;
}

}  // namespace

// The scope rule for a single row; put_parsed sorts rows into groups by the same tests, so a
// change here has to be made there too.
bool in_scope(std::string_view key, const json::Value& value,
              const std::optional<std::string_view>& project) {
  if (project) {
    // The closing colon keeps project "a" from matching "project:ab:x".
    const std::string prefix = std::string(k_project_prefix) + std::string(*project) + ":";
    if (key.starts_with(prefix)) return true;
    const json::Value* named = json::find_string_member(value, "projectId");
    return named != nullptr && named->get_ref<const std::string&>() == *project;
  }
  if (key.starts_with(k_project_prefix)) return false;
  return json::find_member(value, "projectId") == nullptr;
}

// Covers both stored columns, so a change in either one shows. The key is left out because
// fingerprints are compared only under the same key.
std::uint64_t row_fingerprint(std::string_view value_json, std::string_view embedding_json) {
  auto hasher = hash::sip13();
  hash::write_text(hasher, value_json);
  hash::write_text(hasher, embedding_json);
  return hasher.finish();
}

// Works by mark and sweep: every row met in the table gets the new generation, and rows in use
// that still carry an older one have left the table. The sweep comes after the whole read, so a
// read that fails partway erases nothing.
Result<void> MemoryIndex::catch_up(sqlite::Connection& connection) {
  m_in_step = false;
  const std::uint64_t generation = ++m_generation;
  auto statement = ZEPT_TRY(
      connection.prepare("SELECT key, value_json, embedding_json FROM semantic_memory"));
  while (ZEPT_TRY(statement.step())) {
    const auto row = statement.row();
    const std::string key = ZEPT_TRY(row.text(0));
    const std::string value_json = ZEPT_TRY(row.text(1));
    const std::string embedding_json = ZEPT_TRY(row.text(2));
    const std::uint64_t fingerprint = row_fingerprint(value_json, embedding_json);
    if (auto found = m_by_key.find(key); found != m_by_key.end()) {
      Row& known = m_rows[found->second];
      // An unchanged row skips JSON parsing and embedding decoding; only its mark is renewed.
      if (known.fingerprint == fingerprint) {
        known.generation = generation;
        continue;
      }
    }
    put(key, value_json, embedding_json);
  }
  // Keys are copied out first, because erase changes the rows and removes the map entry that
  // row.key points into. Freed rows have a null key, so in_use must be tested before it is read.
  std::vector<std::string> gone;
  for (const Row& row : m_rows) {
    if (row.in_use && row.generation != generation) gone.push_back(*row.key);
  }
  for (const auto& key : gone) erase(key);
  return {};
}

// A value that does not parse is replaced by a default one instead of being refused. The
// fingerprint is taken from the raw texts, as in catch_up, so the row counts as unchanged next
// time.
void MemoryIndex::put(std::string_view key, std::string_view value_json,
                      std::string_view embedding_json) {
  put_parsed(key, storage::db::parse_json_column(value_json).value_or(json::Value()),
             storage::db::memory::decode_embedding(embedding_json),
             row_fingerprint(value_json, embedding_json));
}

void MemoryIndex::put_parsed(std::string_view key, json::Value value,
                             const std::vector<float>& vector, std::uint64_t fingerprint) {
  auto [entry, inserted] = m_by_key.try_emplace(std::string(key), 0);
  std::uint32_t id = entry->second;
  if (inserted) {
    if (!m_free_rows.empty()) {
      id = m_free_rows.back();
      m_free_rows.pop_back();
    } else {
      id = static_cast<std::uint32_t>(m_rows.size());
      m_rows.emplace_back();
    }
    entry->second = id;
    // The row borrows the map's copy of the key, so erase clears this pointer before it removes
    // the entry.
    m_rows[id].key = &entry->first;
    m_rows[id].in_use = true;
  } else {
    // The project or the vector may have changed, so the row leaves its groups and is joined again
    // below.
    leave_all(id);
  }
  Row& row = m_rows[id];
  row.fingerprint = fingerprint;
  row.generation = m_generation;
  // Points into value, so the project's name is copied before value is moved into the row.
  const json::Value* named = json::find_string_member(value, "projectId");
  const bool global =
      !key.starts_with(k_project_prefix) && json::find_member(value, "projectId") == nullptr;
  std::optional<std::string> value_project;
  if (named != nullptr) value_project = named->get<std::string>();
  row.value = std::move(value);

  if (global) {
    join(id, 0, vector);
    return;
  }
  const auto by_key = key_project(key);
  if (by_key) join(id, group_for(std::string(*by_key)), vector);
  // Key and value can name different projects: "project:a:k" with projectId "b" joins both groups.
  // When they agree the second join is skipped, or a search would return the row twice.
  if (value_project && (!by_key || *by_key != *value_project)) {
    join(id, group_for(*value_project), vector);
  }
}

// A group's rows, roots and vectors run in parallel: one position means the same row in all three.
// The row must not be in the group yet.
void MemoryIndex::join(std::uint32_t row_id, std::uint32_t group_id,
                       const std::vector<float>& vector) {
  Group& group = m_groups[group_id];
  Row& row = m_rows[row_id];
  const std::size_t position = group.rows.size();
  row.memberships[row.membership_count++] =
      Membership{group_id, static_cast<std::uint32_t>(position)};
  group.rows.push_back(row_id);
  // A new tile begins as zeros; a row of another length stays zeros with root 0 and scores 0,
  // as a zero vector does.
  group.vectors.resize(tiled_size(position + 1, m_dimension), 0.0F);
  if (vector.size() == m_dimension) {
    put_tiled(group.vectors.data(), position, vector);
    group.roots.push_back(vector_root(vector));
  } else {
    group.roots.push_back(0.0F);
  }
}

// Fills each gap with the group's last row, so no other row moves. Taking row 7 out of [7, 4, 9]
// gives [9, 4], and row 9's membership must then say position 0.
void MemoryIndex::leave_all(std::uint32_t row_id) {
  Row& row = m_rows[row_id];
  for (std::uint8_t i = 0; i < row.membership_count; ++i) {
    const auto [group_id, position] = row.memberships[i];
    Group& group = m_groups[group_id];
    const std::size_t last = group.rows.size() - 1;
    if (position != last) {
      // The last row of the group takes the freed place.
      const std::uint32_t moved = group.rows[last];
      group.rows[position] = moved;
      for (std::size_t i = 0; i < m_dimension; ++i) {
        group.vectors[tiled_offset(position, i, m_dimension)] =
            group.vectors[tiled_offset(last, i, m_dimension)];
      }
      group.roots[position] = group.roots[last];
      Row& other = m_rows[moved];
      for (std::uint8_t j = 0; j < other.membership_count; ++j) {
        if (other.memberships[j].group == group_id) other.memberships[j].position = position;
      }
    }
    // The freed place at the end goes back to zeros, and a tile left empty goes.
    for (std::size_t i = 0; i < m_dimension; ++i) {
      // join counts on this: resize zeroes only floats it adds, so a row of another length placed
      // here would keep the old components.
      group.vectors[tiled_offset(last, i, m_dimension)] = 0.0F;
    }
    group.rows.pop_back();
    group.vectors.resize(tiled_size(last, m_dimension));
    group.roots.pop_back();
  }
  row.membership_count = 0;
}

void MemoryIndex::erase(std::string_view key) {
  auto entry = m_by_key.find(std::string(key));
  if (entry == m_by_key.end()) return;
  const std::uint32_t id = entry->second;
  leave_all(id);
  Row& row = m_rows[id];
  // The slot stays in m_rows, because ids are positions there and removing it would shift the
  // others; put_parsed reuses it.
  row.in_use = false;
  row.key = nullptr;
  row.value = json::Value();
  m_free_rows.push_back(id);
  m_by_key.erase(entry);
}

std::optional<std::uint32_t> MemoryIndex::group_of(std::string_view project) const {
  auto found = m_group_by_project.find(std::string(project));
  if (found == m_group_by_project.end()) return std::nullopt;
  return found->second;
}

// A group's number is its position in m_groups, so groups stay even when empty. Group 0 must exist
// beforehand, or the first project would take the global rows' number.
std::uint32_t MemoryIndex::group_for(const std::string& project) {
  auto [entry, inserted] =
      m_group_by_project.try_emplace(project, static_cast<std::uint32_t>(m_groups.size()));
  if (inserted) m_groups.emplace_back();
  return entry->second;
}

bool MemoryIndex::member_of(const Row& row, std::uint32_t group) const {
  for (std::uint8_t i = 0; i < row.membership_count; ++i) {
    if (row.memberships[i].group == group) return true;
  }
  return false;
}

template <class Accept>
void MemoryIndex::scan(const Group& group, std::span<const float> query, float query_root,
                       float min_score, std::vector<std::pair<float, std::uint32_t>>& found,
                       Accept&& accept) const {
  std::vector<float> scores(group.rows.size());
  score_rows(query, query_root, group.vectors.data(), group.roots.data(), group.rows.size(),
             scores.data());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // A score that is not a number fails the comparison and is never kept.
    if (scores[i] >= min_score && accept(m_rows[group.rows[i]])) {
      found.emplace_back(scores[i], group.rows[i]);
    }
  }
}

std::vector<ScoredMemory> MemoryIndex::search(std::span<const float> query,
                                              const std::optional<std::string_view>& project,
                                              std::size_t limit, float min_score) const {
  std::vector<float> zero;
  if (query.size() != m_dimension) {
    // A query of another length scores 0 against every row, as the zero vector does.
    zero.assign(m_dimension, 0.0F);
    query = zero;
  }
  const float query_root = vector_root(query);
  std::vector<std::pair<float, std::uint32_t>> found;
  auto every = [](const Row&) { return true; };
  if (!project) {
    scan(m_groups[0], query, query_root, min_score, found, every);
  } else {
    const auto own = group_of(*project);
    if (own) scan(m_groups[*own], query, query_root, min_score, found, every);
    // For project "a:b", the key "project:a:b:k" was grouped under "a", so that group is searched
    // by prefix. Rows also in the project's own group were scanned above and are left out, or they
    // would appear twice.
    if (const auto colon = project->find(':'); colon != std::string_view::npos) {
      if (const auto first = group_of(project->substr(0, colon))) {
        const std::string prefix = std::string(k_project_prefix) + std::string(*project) + ":";
        scan(m_groups[*first], query, query_root, min_score, found, [&](const Row& row) {
          return row.key->starts_with(prefix) && !(own && member_of(row, *own));
        });
      }
    }
  }
  auto compare = [&](const std::pair<float, std::uint32_t>& a,
                     const std::pair<float, std::uint32_t>& b) {
    return better(a.first, *m_rows[a.second].key, b.first, *m_rows[b.second].key);
  };
  // Only the best limit rows need to be in order, which spares sorting the rest.
  if (limit < found.size()) {
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(limit),
                      found.end(), compare);
    found.resize(limit);
  } else {
    std::sort(found.begin(), found.end(), compare);
  }
  std::vector<ScoredMemory> hits;
  hits.reserve(found.size());
  for (const auto& [score, id] : found) {
    hits.push_back(ScoredMemory{*m_rows[id].key, m_rows[id].value, score});
  }
  return hits;
}

}  // namespace zept::runtime::memory
