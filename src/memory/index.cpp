#include "memory/index.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <type_traits>

#include "base/text.hpp"
#include "memory/scoring.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"

namespace zept::memory {

namespace {

constexpr std::string_view k_project_prefix = "project:";

// Rows scored at once, and how a large group is shared out among threads.
constexpr std::size_t k_scan_block = 4096;
constexpr std::size_t k_rows_per_thread = 65536;
constexpr std::size_t k_scan_threads = 4;
// Past this many rows a group is laid out in large tiles (see scoring.hpp).
constexpr std::size_t k_large_group_rows = 16384;

// The project a key names by its prefix: the text between "project:" and the next ":". A key
// "project:a:b:c" is also in the scope of project "a:b"; searches for ids with a colon look for
// such keys among the rows of the id's first segment.
std::optional<std::string_view> key_project(std::string_view key) {
  if (!key.starts_with(k_project_prefix))
    return std::nullopt;
  const auto colon = key.find(':', k_project_prefix.size());
  if (colon == std::string_view::npos)
    return std::nullopt;
  return key.substr(k_project_prefix.size(), colon - k_project_prefix.size());
}

}  // namespace

bool in_scope(std::string_view key, const json::Value& value, const SearchScope& scope) {
  if (scope.every())
    return true;
  if (const auto& project = scope.project()) {
    const std::string prefix = std::string(k_project_prefix) + std::string(*project) + ":";
    if (key.starts_with(prefix))
      return true;
    const json::Value* named = json::find_string_member(value, "projectId");
    return named != nullptr && named->get_ref<const std::string&>() == *project;
  }
  if (key.starts_with(k_project_prefix))
    return false;
  return json::find_member(value, "projectId") == nullptr;
}

namespace {

// A fast 64-bit hash of bytes for telling changed rows from unchanged ones (not for anything
// that must resist a chosen input): 16 bytes at a time folded by a 128-bit product.
constexpr std::uint64_t k_mix_0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t k_mix_1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t k_mix_2 = 0x8ebc6af09c88c6e3ULL;

inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t word_at(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

std::uint64_t fast_hash(std::string_view bytes, std::uint64_t seed) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t state = seed ^ fold(bytes.size() ^ k_mix_0, k_mix_1);
  for (; left >= 16; at += 16, left -= 16) {
    state = fold(word_at(at) ^ k_mix_1, word_at(at + 8) ^ state);
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (left >= 8) {
    a = word_at(at);
    b = word_at(at + left - 8);
  } else if (left > 0) {
    std::memcpy(&a, at, left);
  }
  return fold(fold(a ^ k_mix_1, b ^ state) ^ k_mix_2, bytes.size() ^ k_mix_0);
}

}  // namespace

std::uint64_t row_fingerprint(std::string_view value_json, std::string_view embedding_json) {
  return fast_hash(embedding_json, fast_hash(value_json, k_mix_2));
}

namespace {

// Where a key's probe for its slot begins. The table of slots is saved with the index, so the
// hash is this code's own rather than the standard library's, which may differ between builds.
std::uint64_t key_hash(std::string_view key) {
  return fast_hash(key, k_mix_1);
}

// Puts a row (its id + 1) in the first free slot from its key's; the key is in no slot yet.
void place_in_slots(std::vector<std::uint32_t>& slots, std::uint64_t hash, std::uint32_t held) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = hash & mask;
  while (slots[slot] != 0)
    slot = (slot + 1) & mask;
  slots[slot] = held;
}

// Rows changed where they lie in the arrays borrowed from a saved form, at most, before the
// arrays are copied whole: a row's components lie in as many pages as it has components.
constexpr std::size_t k_changed_in_place = 16;

// Past this many bytes of keys of rows that went, the index's own keys are packed again.
constexpr std::size_t k_loose_key_bytes = 1 << 16;

}  // namespace

namespace {

// A column of the row as text, read in place; `checked` also checks that it is valid UTF-8.
// What the shared reader refuses fails with the shared reader's error.
Result<std::string_view> text_in_place(const sqlite::Row& row, int index, bool checked) {
  if (row.type(index) == sqlite::ColumnType::Text) {
    const std::string_view bytes = row.raw_bytes(index);
    if (!checked || text::is_valid_utf8(bytes))
      return bytes;
  }
  ZEPT_TRY(row.text(index));
  return row.raw_bytes(index);
}

}  // namespace

Result<void> MemoryIndex::catch_up(sqlite::Connection& connection) {
  m_in_step = false;
  auto statement =
      ZEPT_TRY(connection.prepare("SELECT key, value_json, embedding_json FROM semantic_memory"));
  std::vector<bool> seen(m_rows.size(), false);
  // While the index borrows the arrays of a saved form, the rows that differ are put once the
  // pass is over, and from the first of them the borrowed arrays are copied on a thread of their
  // own while this one reads the table. Past a share of the rows they are put as they come.
  const std::size_t later_at_most = m_count / 8 + 16;
  std::vector<std::string> later;
  std::future<Copies> copying;
  while (ZEPT_TRY(statement.step())) {
    const auto row = statement.row();
    const std::string_view key = ZEPT_TRY(text_in_place(row, 0, false));
    const std::string_view value_json = ZEPT_TRY(text_in_place(row, 1, false));
    const std::string_view embedding_json = ZEPT_TRY(text_in_place(row, 2, false));
    const std::uint64_t fingerprint = row_fingerprint(value_json, embedding_json);
    std::uint32_t id = 0;
    if (const auto known = find(key); known && m_rows[*known].fingerprint == fingerprint) {
      // The same bytes as when the row was put, which were valid text then.
      id = *known;
    } else {
      ZEPT_TRY(text_in_place(row, 0, true));
      if (later.size() < later_at_most && borrows()) {
        if (!copying.valid()) {
          copying = std::async(std::launch::async | std::launch::deferred,
                               [this] { return copy_borrowed(); });
        }
        later.emplace_back(key);
        continue;
      }
      if (copying.valid())
        adopt(copying.get());
      ZEPT_TRY(text_in_place(row, 1, true));
      ZEPT_TRY(text_in_place(row, 2, true));
      id = put_parsed(key, storage::db::parse_json_column(value_json).value_or(json::Value()),
                      storage::db::memory::decode_embedding(embedding_json), fingerprint);
    }
    if (id >= seen.size())
      seen.resize(id + 1, false);
    seen[id] = true;
  }
  if (copying.valid())
    adopt(copying.get());
  const std::vector<std::string_view> keys(later.begin(), later.end());
  ZEPT_TRY(put_again(connection, keys, seen));
  for (std::uint32_t id = 0; id < m_rows.size(); ++id) {
    if (m_rows[id].in_use && (id >= seen.size() || !seen[id]))
      erase_row(id);
  }
  return {};
}

bool MemoryIndex::borrows() const {
  if (m_rows.borrowed() || m_slots.borrowed())
    return true;
  return std::any_of(m_groups.begin(), m_groups.end(), [](const Group& group) {
    return group.rows.borrowed() || group.roots.borrowed() || group.vectors.borrowed();
  });
}

MemoryIndex::Copies MemoryIndex::copy_borrowed() const {
  Copies copies;
  for (const Group& group : m_groups) {
    copies.group_rows.push_back(group.rows.copied());
    copies.group_roots.push_back(group.roots.copied());
    copies.group_vectors.push_back(group.vectors.copied());
  }
  copies.rows = m_rows.copied();
  copies.slots = m_slots.copied();
  return copies;
}

void MemoryIndex::adopt(Copies copies) {
  for (std::size_t i = 0; i < m_groups.size() && i < copies.group_rows.size(); ++i) {
    m_groups[i].rows.adopt(std::move(copies.group_rows[i]));
    m_groups[i].roots.adopt(std::move(copies.group_roots[i]));
    m_groups[i].vectors.adopt(std::move(copies.group_vectors[i]));
  }
  m_rows.adopt(std::move(copies.rows));
  m_slots.adopt(std::move(copies.slots));
}

Result<void> MemoryIndex::put_again(sqlite::Connection& connection,
                                    std::span<const std::string_view> keys,
                                    std::vector<bool>& seen) {
  if (keys.empty())
    return {};
  auto statement = ZEPT_TRY(connection.prepare(
      "SELECT key, value_json, embedding_json FROM semantic_memory WHERE key = ?1"));
  for (const std::string_view key : keys) {
    statement.reset();
    ZEPT_TRY(statement.bind(1, key));
    // The row was read in this same transaction, so it is still there.
    if (!ZEPT_TRY(statement.step()))
      continue;
    const auto row = statement.row();
    ZEPT_TRY(text_in_place(row, 0, true));
    const std::string_view value_json = ZEPT_TRY(text_in_place(row, 1, true));
    const std::string_view embedding_json = ZEPT_TRY(text_in_place(row, 2, true));
    const std::uint32_t id =
        put_parsed(key, storage::db::parse_json_column(value_json).value_or(json::Value()),
                   storage::db::memory::decode_embedding(embedding_json),
                   row_fingerprint(value_json, embedding_json));
    if (id >= seen.size())
      seen.resize(id + 1, false);
    seen[id] = true;
  }
  return {};
}

Result<std::vector<MemoryIndex::StoredRow>> MemoryIndex::read_fingerprints(
    sqlite::Connection& connection) {
  auto statement =
      ZEPT_TRY(connection.prepare("SELECT key, value_json, embedding_json FROM semantic_memory"));
  std::vector<StoredRow> rows;
  while (ZEPT_TRY(statement.step())) {
    const auto row = statement.row();
    const std::string_view key = ZEPT_TRY(text_in_place(row, 0, false));
    const std::string_view value_json = ZEPT_TRY(text_in_place(row, 1, false));
    const std::string_view embedding_json = ZEPT_TRY(text_in_place(row, 2, false));
    rows.push_back(StoredRow{std::string(key), row_fingerprint(value_json, embedding_json)});
  }
  return rows;
}

Result<void> MemoryIndex::catch_up_from(sqlite::Connection& connection,
                                        const std::vector<StoredRow>& rows) {
  m_in_step = false;
  std::vector<bool> seen(m_rows.size(), false);
  std::vector<std::string_view> differing;
  for (const StoredRow& stored : rows) {
    const auto known = find(stored.key);
    if (known && m_rows[*known].fingerprint == stored.fingerprint) {
      seen[*known] = true;
    } else {
      differing.push_back(stored.key);
    }
  }
  // Many differing rows are read faster by one more pass than one by one.
  if (differing.size() > rows.size() / 8 + 16)
    return catch_up(connection);
  // More than a few changed in the arrays where they lie would copy them page by page.
  if (differing.size() > k_changed_in_place && borrows())
    adopt(copy_borrowed());
  ZEPT_TRY(put_again(connection, differing, seen));
  for (std::uint32_t id = 0; id < m_rows.size(); ++id) {
    if (m_rows[id].in_use && (id >= seen.size() || !seen[id]))
      erase_row(id);
  }
  return {};
}

void MemoryIndex::put(std::string_view key, std::string_view value_json,
                      std::string_view embedding_json) {
  put_parsed(key, storage::db::parse_json_column(value_json).value_or(json::Value()),
             storage::db::memory::decode_embedding(embedding_json),
             row_fingerprint(value_json, embedding_json));
}

std::uint32_t MemoryIndex::new_row(std::string_view key) {
  std::uint32_t id = 0;
  if (!m_free_rows.empty()) {
    id = m_free_rows.back();
    m_free_rows.pop_back();
  } else {
    id = static_cast<std::uint32_t>(m_rows.size());
    m_rows.push_back(Row{});
  }
  Row& row = m_rows.change()[id];
  row.key_at = m_saved_keys.size() + m_own_keys.size();
  row.key_size = static_cast<std::uint32_t>(key.size());
  m_own_keys.append(key);
  row.in_use = 1;
  insert_slot(id);
  ++m_count;
  return id;
}

std::uint32_t MemoryIndex::put_parsed(std::string_view key, const json::Value& value,
                                      const std::vector<float>& vector, std::uint64_t fingerprint) {
  m_changed = true;
  std::uint32_t id = 0;
  if (const auto known = find(key)) {
    id = *known;
    leave_all(id);
  } else {
    id = new_row(key);
  }
  m_rows.change()[id].fingerprint = fingerprint;
  const json::Value* named = json::find_string_member(value, "projectId");
  const bool global =
      !key.starts_with(k_project_prefix) && json::find_member(value, "projectId") == nullptr;
  if (global) {
    join(id, k_global_group, vector);
    return id;
  }
  const auto by_key = key_project(key);
  if (by_key)
    join(id, group_for(std::string(*by_key)), vector);
  if (named != nullptr) {
    const std::string& value_project = named->get_ref<const std::string&>();
    if (!by_key || *by_key != value_project)
      join(id, group_for(value_project), vector);
  }
  if (m_rows[id].membership_count == 0)
    join(id, k_unscoped_group, vector);
  return id;
}

void MemoryIndex::join(std::uint32_t row_id, std::uint32_t group_id,
                       std::span<const float> vector) {
  Group& group = m_groups[group_id];
  Row& row = m_rows.change()[row_id];
  const std::size_t position = group.rows.size();
  row.memberships[row.membership_count++] =
      Membership{group_id, static_cast<std::uint32_t>(position)};
  group.rows.push_back(row_id);
  if (group.tile_rows == k_tile_rows && group.rows.size() > k_large_group_rows) {
    use_large_tiles(group);
  }
  // A new tile begins as zeros; a row of another length stays zeros with root 0 and scores 0,
  // as a zero vector does.
  group.vectors.resize(tiled_size(position + 1, m_dimension, group.tile_rows), 0.0F);
  if (vector.size() == m_dimension) {
    put_tiled(group.vectors.change(), position, vector, group.tile_rows);
    group.roots.push_back(vector_root(vector));
  } else {
    group.roots.push_back(0.0F);
  }
}

void MemoryIndex::use_large_tiles(Group& group) const {
  // The rows already there move to the layout of large tiles once; the group keeps it.
  std::vector<float> moved(tiled_size(group.roots.size(), m_dimension, k_large_tile_rows), 0.0F);
  for (std::size_t row = 0; row < group.roots.size(); ++row) {
    for (std::size_t i = 0; i < m_dimension; ++i) {
      moved[tiled_offset(row, i, m_dimension, k_large_tile_rows)] =
          group.vectors[tiled_offset(row, i, m_dimension, group.tile_rows)];
    }
  }
  group.vectors.replace(std::move(moved));
  group.tile_rows = k_large_tile_rows;
}

void MemoryIndex::leave_all(std::uint32_t row_id) {
  Row* all_rows = m_rows.change();
  Row& row = all_rows[row_id];
  for (std::uint8_t i = 0; i < row.membership_count; ++i) {
    const auto [group_id, position] = row.memberships[i];
    Group& group = m_groups[group_id];
    std::uint32_t* rows = group.rows.change();
    float* vectors = group.vectors.change();
    float* roots = group.roots.change();
    const std::size_t last = group.rows.size() - 1;
    if (position != last) {
      // The last row of the group takes the freed place.
      const std::uint32_t moved = rows[last];
      rows[position] = moved;
      for (std::size_t i = 0; i < m_dimension; ++i) {
        vectors[tiled_offset(position, i, m_dimension, group.tile_rows)] =
            vectors[tiled_offset(last, i, m_dimension, group.tile_rows)];
      }
      roots[position] = roots[last];
      Row& other = all_rows[moved];
      for (std::uint8_t j = 0; j < other.membership_count; ++j) {
        if (other.memberships[j].group == group_id)
          other.memberships[j].position = position;
      }
    }
    // The freed place at the end goes back to zeros, and a tile left empty goes.
    for (std::size_t i = 0; i < m_dimension; ++i) {
      vectors[tiled_offset(last, i, m_dimension, group.tile_rows)] = 0.0F;
    }
    group.rows.pop_back();
    group.vectors.resize(tiled_size(last, m_dimension, group.tile_rows), 0.0F);
    group.roots.pop_back();
  }
  row.membership_count = 0;
}

void MemoryIndex::erase_row(std::uint32_t id) {
  m_changed = true;
  leave_all(id);
  Row& row = m_rows.change()[id];
  remove_slot(key_of(row));
  if (row.key_at >= m_saved_keys.size())
    m_loose_key_bytes += row.key_size;
  row.in_use = 0;
  row.key_at = 0;
  row.key_size = 0;
  m_free_rows.push_back(id);
  --m_count;
  if (m_loose_key_bytes >= k_loose_key_bytes && m_loose_key_bytes * 2 > m_own_keys.size())
    compact_own_keys();
}

void MemoryIndex::compact_own_keys() {
  std::string kept;
  kept.reserve(m_own_keys.size() - m_loose_key_bytes);
  Row* rows = m_rows.change();
  for (std::size_t id = 0; id < m_rows.size(); ++id) {
    Row& row = rows[id];
    if (!row.in_use || row.key_at < m_saved_keys.size())
      continue;
    const std::string_view key = key_of(row);
    row.key_at = m_saved_keys.size() + kept.size();
    kept.append(key);
  }
  m_own_keys = std::move(kept);
  m_loose_key_bytes = 0;
}

void MemoryIndex::erase(std::string_view key) {
  if (const auto id = find(key))
    erase_row(*id);
}

std::size_t MemoryIndex::slot_of(std::string_view key) const {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = m_slots[slot];
    if (held == 0 || key_of(m_rows[held - 1]) == key)
      return slot;
  }
}

std::optional<std::uint32_t> MemoryIndex::find(std::string_view key) const {
  if (m_slots.empty())
    return std::nullopt;
  const std::uint32_t held = m_slots[slot_of(key)];
  if (held == 0)
    return std::nullopt;
  return held - 1;
}

void MemoryIndex::grow_slots() {
  std::vector<std::uint32_t> grown(m_slots.empty() ? 16 : m_slots.size() * 2, 0);
  for (const std::uint32_t held : m_slots) {
    if (held != 0)
      place_in_slots(grown, key_hash(key_of(m_rows[held - 1])), held);
  }
  m_slots.replace(std::move(grown));
}

void MemoryIndex::insert_slot(std::uint32_t row) {
  if ((m_count + 1) * 2 > m_slots.size())
    grow_slots();
  const std::size_t slot = slot_of(key_of(m_rows[row]));
  m_slots.change()[slot] = row + 1;
}

void MemoryIndex::remove_slot(std::string_view key) {
  // Backward shift: the rows after the freed slot that would no longer be found past the gap
  // move into it, so that no marker of a deleted slot is needed.
  if (m_slots.empty())
    return;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t gap = slot_of(key);
  if (m_slots[gap] == 0)
    return;
  std::uint32_t* slots = m_slots.change();
  for (std::size_t next = (gap + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = key_hash(key_of(m_rows[slots[next] - 1])) & mask;
    // The row at `next` may fill the gap when its home slot does not lie in (gap, next].
    const bool stays = gap < next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (!stays) {
      slots[gap] = slots[next];
      gap = next;
    }
  }
  slots[gap] = 0;
}

std::optional<std::uint32_t> MemoryIndex::group_of(std::string_view project) const {
  auto found = m_group_by_project.find(std::string(project));
  if (found == m_group_by_project.end())
    return std::nullopt;
  return found->second;
}

std::uint32_t MemoryIndex::group_for(const std::string& project) {
  auto [entry, inserted] =
      m_group_by_project.try_emplace(project, static_cast<std::uint32_t>(m_groups.size()));
  if (inserted)
    m_groups.emplace_back();
  return entry->second;
}

bool MemoryIndex::member_of(const Row& row, std::uint32_t group) const {
  for (std::uint8_t i = 0; i < row.membership_count; ++i) {
    if (row.memberships[i].group == group)
      return true;
  }
  return false;
}

bool MemoryIndex::better(const Candidate& a, const Candidate& b) const {
  if (a.first != b.first)
    return a.first > b.first;
  return key_of(m_rows[a.second]) < key_of(m_rows[b.second]);
}

void MemoryIndex::offer(std::vector<Candidate>& best, std::size_t limit,
                        const Candidate& candidate) const {
  // The best `limit` rows so far are kept as a heap whose front is the worst of them.
  auto worse_first = [this](const Candidate& a, const Candidate& b) { return better(a, b); };
  if (best.size() < limit) {
    best.push_back(candidate);
    std::push_heap(best.begin(), best.end(), worse_first);
  } else if (better(candidate, best.front())) {
    std::pop_heap(best.begin(), best.end(), worse_first);
    best.back() = candidate;
    std::push_heap(best.begin(), best.end(), worse_first);
  }
}

template <class Accept>
void MemoryIndex::scan_range(const Group& group, std::size_t begin, std::size_t end,
                             std::span<const float> query, float query_root, float min_score,
                             std::size_t limit, std::vector<Candidate>& best,
                             const Accept& accept) const {
  float scores[k_scan_block];
  for (std::size_t first = begin; first < end; first += k_scan_block) {
    const std::size_t count = std::min(k_scan_block, end - first);
    score_rows(query, query_root, group.vectors.data() + first * m_dimension,
               group.roots.data() + first, count, scores, group.tile_rows);
    for (std::size_t i = 0; i < count; ++i) {
      const float score = scores[i];
      // A score that is not a number fails the comparison and is never kept; a row that
      // cannot enter costs one comparison of scores.
      if (!(score >= min_score))
        continue;
      if (best.size() == limit && score < best.front().first)
        continue;
      const std::uint32_t id = group.rows[first + i];
      if (accept(m_rows[id]))
        offer(best, limit, Candidate{score, id});
    }
  }
}

template <class Accept>
void MemoryIndex::scan(const Group& group, std::span<const float> query, float query_root,
                       float min_score, std::size_t limit, std::vector<Candidate>& best,
                       Accept&& accept) const {
  if (limit == 0)
    return;
  const std::size_t rows = group.rows.size();
  // A large group is scanned in parts on several threads, each part keeping its own best rows:
  // the search is bound by how fast the vectors are read, which one thread alone cannot do.
  const std::size_t parts = std::min<std::size_t>(k_scan_threads, rows / k_rows_per_thread);
  if (parts < 2) {
    scan_range(group, 0, rows, query, query_root, min_score, limit, best, accept);
    return;
  }
  // Part boundaries fall on whole blocks, and so on whole tiles.
  const std::size_t part_rows = (rows / parts + k_scan_block - 1) / k_scan_block * k_scan_block;
  std::vector<std::vector<Candidate>> found(parts);
  std::vector<std::future<void>> others;
  for (std::size_t part = 1; part < parts; ++part) {
    const std::size_t begin = std::min(rows, part * part_rows);
    const std::size_t end = std::min(rows, begin + part_rows);
    others.push_back(std::async(std::launch::async | std::launch::deferred, [&, part, begin, end] {
      scan_range(group, begin, end, query, query_root, min_score, limit, found[part], accept);
    }));
  }
  scan_range(group, 0, std::min(rows, part_rows), query, query_root, min_score, limit, found[0],
             accept);
  for (auto& other : others)
    other.get();
  for (const auto& part : found) {
    for (const Candidate& candidate : part)
      offer(best, limit, candidate);
  }
}

std::vector<MemoryIndex::Hit> MemoryIndex::search(std::span<const float> query,
                                                  const SearchScope& scope, std::size_t limit,
                                                  float min_score) const {
  std::vector<float> zero;
  if (query.size() != m_dimension) {
    // A query of another length scores 0 against every row, as the zero vector does.
    zero.assign(m_dimension, 0.0F);
    query = zero;
  }
  const float query_root = vector_root(query);
  std::vector<Candidate> best;
  auto every = [](const Row&) { return true; };
  const auto& project = scope.project();
  if (scope.every()) {
    // Every group once; a row in two projects' groups counts in the first of them.
    for (std::uint32_t group = 0; group < m_groups.size(); ++group) {
      scan(m_groups[group], query, query_root, min_score, limit, best,
           [&](const Row& row) { return row.memberships[0].group == group; });
    }
  } else if (!project) {
    scan(m_groups[k_global_group], query, query_root, min_score, limit, best, every);
  } else {
    const auto own = group_of(*project);
    if (own)
      scan(m_groups[*own], query, query_root, min_score, limit, best, every);
    if (const auto colon = project->find(':'); colon != std::string_view::npos) {
      if (const auto first = group_of(project->substr(0, colon))) {
        const std::string prefix = std::string(k_project_prefix) + std::string(*project) + ":";
        scan(m_groups[*first], query, query_root, min_score, limit, best, [&](const Row& row) {
          return key_of(row).starts_with(prefix) && !(own && member_of(row, *own));
        });
      }
    }
  }
  std::sort(best.begin(), best.end(),
            [this](const Candidate& a, const Candidate& b) { return better(a, b); });
  std::vector<Hit> hits;
  hits.reserve(best.size());
  for (const auto& [score, id] : best)
    hits.push_back(Hit{std::string(key_of(m_rows[id])), score});
  return hits;
}

// --- The saved form ---------------------------------------------------------------------------
//
// The text below, then in native byte order: whether the table's change stamp is known (u8) and
// the stamp (i64), the dimension (u32), the number of project groups (u32) with each project's
// name (u32 length, bytes) in group order from group 2, the number of rows (u64), of bytes of
// keys (u64) and of slots (u64); then every group from group 0 (the global rows, the rows of no
// scope, then the projects') as it lies in memory: its number of rows (u64), its tile size (u32),
// its rows' ids (u32 each), their roots (f32 each) and its tiles (f32 each, whole tiles); then
// the rows in id order as they lie in memory (`Row`), their keys one after another, and the slots
// of the rows by key; last the hash (u64, `hash_of_form`) of all the bytes before it. Each array
// begins at a multiple of 64 bytes from the start (the bytes between are zeros), so that a mapping
// of the file can be read in place: loading checks the hash, that every count and place lies within
// the bytes, and that the rows, the groups and the slots name each other, and then borrows the
// arrays where they lie instead of copying them.

namespace {

// An index saved in an older form is read again from the table.
constexpr std::string_view k_saved_form_head = "zept memory index, form 6\n";
constexpr std::size_t k_saved_alignment = 64;

template <class T>
void append_raw(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
void append_array(std::string& out, const T* values, std::size_t count) {
  out.resize((out.size() + k_saved_alignment - 1) / k_saved_alignment * k_saved_alignment, '\0');
  out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

void append_text(std::string& out, std::string_view text) {
  append_raw(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The saved form's hash: the fast hash's fold over four lanes of 16 bytes side by side, so that
// tens of megabytes are hashed at the speed of memory rather than one product after another.
std::uint64_t hash_of(std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t lanes[4] = {k_mix_0, k_mix_1, k_mix_2, k_mix_0 ^ k_mix_1};
  for (; left >= 64; at += 64, left -= 64) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const char* part = at + lane * 16;
      lanes[lane] = fold(word_at(part) ^ k_mix_1, word_at(part + 8) ^ lanes[lane]);
    }
  }
  std::uint64_t state = fast_hash(std::string_view(at, left), k_mix_0);
  for (const std::uint64_t lane : lanes)
    state = fold(state ^ k_mix_2, lane ^ k_mix_0);
  return state;
}

// The hash of a whole saved form: its bytes in four parts (whole blocks of 64 bytes, the rest
// in the last), each hashed as above and folded in order. The parts of a large form are hashed
// side by side on threads, as memory is read faster so than by one thread alone.
constexpr std::size_t k_form_hash_parts = 4;
constexpr std::size_t k_form_hash_threads_from = std::size_t{8} << 20;

std::uint64_t hash_of_form(std::string_view bytes) {
  const std::size_t part = bytes.size() / k_form_hash_parts / 64 * 64;
  std::uint64_t hashes[k_form_hash_parts] = {};
  auto hash_part = [&](std::size_t i) {
    const std::size_t begin = i * part;
    hashes[i] =
        hash_of(bytes.substr(begin, i + 1 == k_form_hash_parts ? std::string_view::npos : part));
  };
  if (bytes.size() >= k_form_hash_threads_from) {
    std::vector<std::future<void>> others;
    for (std::size_t i = 1; i < k_form_hash_parts; ++i)
      others.push_back(std::async(std::launch::async | std::launch::deferred, hash_part, i));
    hash_part(0);
    for (auto& other : others)
      other.get();
  } else {
    for (std::size_t i = 0; i < k_form_hash_parts; ++i)
      hash_part(i);
  }
  std::uint64_t state = fold(bytes.size() ^ k_mix_0, k_mix_1);
  for (const std::uint64_t hash : hashes)
    state = fold(state ^ k_mix_2, hash ^ k_mix_1);
  return state;
}

// Reads the saved form front to back; every read checks that the bytes are there.
class SavedReader {
 public:
  SavedReader(std::string_view bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}
  template <class T>
  bool read(T& value) {
    if (m_bytes.size() - m_at < sizeof(T))
      return false;
    std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
    m_at += sizeof(T);
    return true;
  }
  bool read_text(std::string_view& text) {
    std::uint32_t size = 0;
    if (!read(size) || m_bytes.size() - m_at < size)
      return false;
    text = m_bytes.substr(m_at, size);
    m_at += size;
    return true;
  }
  // The next array of `count` values, where it lies in the bytes.
  template <class T>
  bool view(std::span<const T>& out, std::uint64_t count) {
    const std::size_t start =
        (m_at + k_saved_alignment - 1) / k_saved_alignment * k_saved_alignment;
    if (start > m_bytes.size() || (m_bytes.size() - start) / sizeof(T) < count)
      return false;
    const char* at = m_bytes.data() + start;
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(T) != 0)
      return false;
    out = std::span<const T>(reinterpret_cast<const T*>(at), static_cast<std::size_t>(count));
    m_at = start + static_cast<std::size_t>(count) * sizeof(T);
    return true;
  }
  bool at_end() const { return m_at == m_bytes.size(); }

 private:
  std::string_view m_bytes;
  std::size_t m_at = 0;
};

}  // namespace

std::string MemoryIndex::saved_form(std::optional<std::int64_t> stamp) const {
  static_assert(std::is_trivially_copyable_v<Row> && sizeof(Row) == 40 &&
                std::has_unique_object_representations_v<Row>);
  // The rows in use are numbered again from 0 in id order when some are free, so that the form
  // has no free rows; their keys follow one another in that order.
  const bool renumbered = m_rows.size() != m_count;
  std::vector<std::uint32_t> saved_id(renumbered ? m_rows.size() : 0, 0);
  std::vector<Row> rows;
  rows.reserve(m_count);
  std::string keys;
  for (std::size_t id = 0; id < m_rows.size(); ++id) {
    const Row& row = m_rows[id];
    if (!row.in_use)
      continue;
    if (renumbered)
      saved_id[id] = static_cast<std::uint32_t>(rows.size());
    Row saved = row;
    saved.key_at = keys.size();
    keys.append(key_of(row));
    rows.push_back(saved);
  }
  std::vector<std::uint32_t> renumbered_slots;
  if (renumbered) {
    renumbered_slots.assign(m_count == 0 ? 0 : m_slots.size(), 0);
    for (std::uint32_t id = 0; id < rows.size(); ++id) {
      place_in_slots(renumbered_slots,
                     key_hash(std::string_view(keys).substr(rows[id].key_at, rows[id].key_size)),
                     id + 1);
    }
  }
  const std::uint32_t* slots = renumbered ? renumbered_slots.data() : m_slots.data();
  const std::size_t slot_count = renumbered ? renumbered_slots.size() : m_slots.size();

  std::string out(k_saved_form_head);
  std::size_t room = out.size() + 256 + keys.size() + rows.size() * sizeof(Row) + slot_count * 4;
  for (const Group& group : m_groups)
    room += 3 * k_saved_alignment + 16 + group.rows.size() * 8 + group.vectors.size() * 4;
  out.reserve(room);
  append_raw(out, static_cast<std::uint8_t>(stamp ? 1 : 0));
  append_raw(out, stamp.value_or(0));
  append_raw(out, static_cast<std::uint32_t>(m_dimension));
  std::vector<const std::string*> projects(m_groups.size(), nullptr);
  for (const auto& [name, group] : m_group_by_project)
    projects[group] = &name;
  append_raw(out, static_cast<std::uint32_t>(m_groups.size() - k_first_project_group));
  for (std::size_t group = k_first_project_group; group < projects.size(); ++group)
    append_text(out, *projects[group]);
  append_raw(out, static_cast<std::uint64_t>(rows.size()));
  append_raw(out, static_cast<std::uint64_t>(keys.size()));
  append_raw(out, static_cast<std::uint64_t>(slot_count));
  std::vector<std::uint32_t> ids;
  for (const Group& group : m_groups) {
    append_raw(out, static_cast<std::uint64_t>(group.rows.size()));
    append_raw(out, static_cast<std::uint32_t>(group.tile_rows));
    const std::uint32_t* group_ids = group.rows.data();
    if (renumbered) {
      ids.clear();
      for (const std::uint32_t id : group.rows)
        ids.push_back(saved_id[id]);
      group_ids = ids.data();
    }
    append_array(out, group_ids, group.rows.size());
    append_array(out, group.roots.data(), group.roots.size());
    append_array(out, group.vectors.data(), group.vectors.size());
  }
  append_array(out, rows.data(), rows.size());
  append_array(out, keys.data(), keys.size());
  append_array(out, slots, slot_count);
  append_raw(out, hash_of_form(out));
  return out;
}

std::optional<std::int64_t> MemoryIndex::stamp_of_saved_form(std::string_view bytes) {
  if (!bytes.starts_with(k_saved_form_head))
    return std::nullopt;
  SavedReader reader(bytes, k_saved_form_head.size());
  std::uint8_t known = 0;
  std::int64_t stamp = 0;
  if (!reader.read(known) || known != 1 || !reader.read(stamp))
    return std::nullopt;
  return stamp;
}

bool MemoryIndex::load_saved_form(std::string bytes) {
  auto kept = std::make_shared<std::string>(std::move(bytes));
  const std::span<char> view(kept->data(), kept->size());
  return load_saved_form(std::move(kept), view);
}

bool MemoryIndex::load_saved_form(std::shared_ptr<const void> keeper, std::string_view bytes) {
  *this = MemoryIndex(m_dimension);
  if (!load_in_place(bytes, false)) {
    *this = MemoryIndex(m_dimension);
    return false;
  }
  m_saved_bytes = std::move(keeper);
  return true;
}

bool MemoryIndex::load_saved_form(std::shared_ptr<void> keeper, std::span<char> bytes) {
  *this = MemoryIndex(m_dimension);
  if (!load_in_place(std::string_view(bytes.data(), bytes.size()), true)) {
    *this = MemoryIndex(m_dimension);
    return false;
  }
  m_saved_bytes = std::move(keeper);
  return true;
}

bool MemoryIndex::load_in_place(std::string_view bytes, bool writable) {
  if (!bytes.starts_with(k_saved_form_head) ||
      bytes.size() < k_saved_form_head.size() + sizeof(std::uint64_t)) {
    return false;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - sizeof(std::uint64_t));
  std::uint64_t stored_hash = 0;
  std::memcpy(&stored_hash, bytes.data() + body.size(), sizeof(stored_hash));
  if (hash_of_form(body) != stored_hash)
    return false;

  SavedReader reader(body, k_saved_form_head.size());
  std::uint8_t known = 0;
  std::int64_t stamp = 0;
  if (!reader.read(known) || known > 1 || !reader.read(stamp))
    return false;
  if (known == 1)
    m_saved_stamp = stamp;
  std::uint32_t dimension = 0;
  std::uint32_t project_count = 0;
  if (!reader.read(dimension) || dimension != m_dimension || !reader.read(project_count))
    return false;
  for (std::uint32_t i = 0; i < project_count; ++i) {
    std::string_view name;
    // Each name once, so that group i of the form is group i here.
    if (!reader.read_text(name) || group_of(name))
      return false;
    group_for(std::string(name));
  }
  std::uint64_t row_count = 0;
  std::uint64_t key_bytes = 0;
  std::uint64_t slot_count = 0;
  // A row's id + 1 must fit a slot.
  if (!reader.read(row_count) || row_count > body.size() / sizeof(Row) ||
      row_count >= std::numeric_limits<std::uint32_t>::max() || !reader.read(key_bytes) ||
      !reader.read(slot_count)) {
    return false;
  }
  // Every group's places, each of which exactly one row must claim below.
  std::uint64_t places = 0;
  for (Group& group : m_groups) {
    std::uint64_t size = 0;
    std::uint32_t tile_rows = 0;
    if (!reader.read(size) || size > row_count || !reader.read(tile_rows) ||
        (tile_rows != k_tile_rows && tile_rows != k_large_tile_rows)) {
      return false;
    }
    group.tile_rows = tile_rows;
    const std::size_t floats = tiled_size(size, m_dimension, tile_rows);
    std::span<const std::uint32_t> ids;
    std::span<const float> roots;
    std::span<const float> tiles;
    if (!reader.view(ids, size) || !reader.view(roots, size) || !reader.view(tiles, floats))
      return false;
    for (const std::uint32_t id : ids) {
      if (id >= row_count)
        return false;
    }
    // The places past the last row of the last tile are zeros, as a row joining there expects.
    for (std::size_t row = size; row < floats / std::max<std::size_t>(m_dimension, 1); ++row) {
      for (std::size_t i = 0; i < m_dimension; ++i) {
        if (tiles[tiled_offset(row, i, m_dimension, tile_rows)] != 0.0F)
          return false;
      }
    }
    group.rows.borrow(ids, writable);
    group.roots.borrow(roots, writable);
    group.vectors.borrow(tiles, writable);
    places += size;
  }
  std::span<const Row> rows;
  std::span<const char> keys;
  std::span<const std::uint32_t> slots;
  if (!reader.view(rows, row_count) || !reader.view(keys, key_bytes) ||
      !reader.view(slots, slot_count) || !reader.at_end()) {
    return false;
  }
  std::vector<std::span<const std::uint32_t>> group_rows;
  group_rows.reserve(m_groups.size());
  for (const Group& group : m_groups)
    group_rows.emplace_back(group.rows.data(), group.rows.size());
  std::uint64_t claimed = 0;
  for (std::uint32_t id = 0; id < row_count; ++id) {
    const Row& row = rows[id];
    if (row.in_use != 1 || row.membership_count > 2 || row.key_at > keys.size() ||
        row.key_size > keys.size() - row.key_at) {
      return false;
    }
    for (std::uint8_t i = 0; i < row.membership_count; ++i) {
      const Membership& membership = row.memberships[i];
      if (membership.group >= group_rows.size() ||
          membership.position >= group_rows[membership.group].size() ||
          group_rows[membership.group][membership.position] != id ||
          (i == 1 && membership.group == row.memberships[0].group)) {
        return false;
      }
    }
    claimed += row.membership_count;
  }
  // Each claim names a place holding its row, and no row claims one group twice: with as many
  // claims as places, every place is claimed by its row alone.
  if (claimed != places)
    return false;
  // A power of two slots, at most half of them held (so that every probe ends at a free one),
  // each row in exactly one.
  if (slot_count == 0 ? row_count != 0
                      : (slot_count & (slot_count - 1)) != 0 || slot_count < 2 * row_count ||
                            slot_count <= row_count) {
    return false;
  }
  std::vector<std::uint8_t> placed(row_count, 0);
  std::uint64_t held_count = 0;
  for (const std::uint32_t held : slots) {
    if (held == 0)
      continue;
    if (held > row_count || placed[held - 1] != 0)
      return false;
    placed[held - 1] = 1;
    ++held_count;
  }
  if (held_count != row_count)
    return false;
  m_rows.borrow(rows, writable);
  m_saved_keys = keys;
  m_slots.borrow(slots, writable);
  m_count = row_count;
  return true;
}

}  // namespace zept::memory
