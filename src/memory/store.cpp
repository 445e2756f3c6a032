#include "memory/store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "memory/memory_block.hpp"
#include "memory/scoring.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/memory.hpp"

namespace zept::memory {

namespace db = storage::db;

namespace {

// The saved form mapped privately and read in place: the pages come from the file system's cache
// in one go, with no copy of the whole into memory of the process. The index may write into the
// mapping, which never reaches the file: the system copies just the pages written, so that a few
// rows changed do not copy whole arrays. Empty when it cannot be mapped (then it is read as any
// file).
class MappedForm {
 public:
  explicit MappedForm(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                        MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (at != MAP_FAILED) {
        m_data = static_cast<char*>(at);
        m_size = static_cast<std::size_t>(status.st_size);
        // Writable only now: a mapping populated as writable would have every page copied.
        m_writable = ::mprotect(at, m_size, PROT_READ | PROT_WRITE) == 0;
      }
    }
    ::close(fd);
  }
  MappedForm(const MappedForm&) = delete;
  MappedForm& operator=(const MappedForm&) = delete;
  ~MappedForm() {
    if (m_data != nullptr)
      ::munmap(m_data, m_size);
  }
  bool mapped() const { return m_data != nullptr; }
  bool writable() const { return m_writable; }
  std::span<char> bytes() const { return {m_data, m_size}; }

 private:
  char* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_writable = false;
};

Result<MemoryIndex::Mark> current_mark(const db::Database& database,
                                       sqlite::Connection& connection) {
  // data_version moves when another connection has committed; the change count when a function
  // of this process has written the table through its own connection, or a restore replaced it.
  const std::int64_t version = ZEPT_TRY(db::query_count(connection, "PRAGMA data_version"));
  return MemoryIndex::Mark{version, database.memory_change_count()};
}

}  // namespace

std::string embedding_text(const json::Value& value) {
  if (value.is_string())
    return value.get<std::string>();
  return json::dump(value);
}

MemoryStore::MemoryStore(db::DatabasePtr database, std::shared_ptr<const Embedder> embedder)
    : m_database(std::move(database)), m_embedder(std::move(embedder)), m_index(k_dimension) {}

Result<void> MemoryStore::store(std::string_view key, json::Value value) {
  const std::vector<float> vector =
      m_embedder->embed(std::string(key) + " " + embedding_text(value));
  const std::string value_json = json::dump(value);
  const std::string embedding_json = ZEPT_TRY(db::memory::encode_embedding(vector));
  return m_database->with([&](sqlite::Connection& connection) -> Result<void> {
    const std::uint64_t before = m_database->memory_change_count();
    ZEPT_TRY(
        db::memory::upsert_memory_texts(*m_database, connection, key, value_json, embedding_json));
    // Still under the connection lock, so no other write of this store can come between the
    // row and its copy. The copy follows only when nothing else wrote the table since the index
    // was last in step; otherwise the next search brings it in step anyway.
    std::unique_lock index_lock(m_index_mutex);
    const auto mark = m_index.mark();
    if (mark && mark->change_count == before && m_database->memory_change_count() == before + 1) {
      m_index.put(key, value_json, embedding_json);
      m_index.set_mark({mark->data_version, before + 1});
    }
    return {};
  });
}

Result<void> MemoryStore::delete_memory(std::string_view key) {
  return m_database->with([&](sqlite::Connection& connection) -> Result<void> {
    const std::uint64_t before = m_database->memory_change_count();
    ZEPT_TRY(db::memory::delete_memory(*m_database, connection, key));
    std::unique_lock index_lock(m_index_mutex);
    const auto mark = m_index.mark();
    if (mark && mark->change_count == before && m_database->memory_change_count() == before + 1) {
      m_index.erase(key);
      m_index.set_mark({mark->data_version, before + 1});
    }
    return {};
  });
}

Result<std::vector<models::MemoryRecord>> MemoryStore::list() {
  return db::memory::list_memories(*m_database);
}

Result<std::vector<models::MemorySearchHit>> MemoryStore::search_scoped(
    std::string_view query, const std::optional<std::string>& project_id, std::size_t limit,
    float min_score) {
  std::optional<std::string_view> project;
  if (project_id)
    project = *project_id;
  auto found = ZEPT_TRY(search_scored(query, project, limit, min_score));
  std::vector<models::MemorySearchHit> hits;
  hits.reserve(found.size());
  for (auto& hit : found) {
    hits.push_back(models::MemorySearchHit{
        .key = std::move(hit.key), .value = std::move(hit.value), .score = hit.score});
  }
  return hits;
}

std::string MemoryStore::format_memory_block(
    const std::vector<models::MemorySearchHit>& hits) const {
  std::vector<ScoredMemory> scored;
  scored.reserve(hits.size());
  for (const auto& hit : hits)
    scored.push_back(ScoredMemory{hit.key, hit.value, hit.score});
  return memory::format_memory_block(scored);
}

Result<std::vector<ScoredMemory>> MemoryStore::search_scored(std::string_view query,
                                                             const SearchScope& scope,
                                                             std::size_t limit, float min_score) {
  const std::vector<float> vector = m_embedder->embed(query);
  return m_database->with([&](sqlite::Connection& connection) {
    // One read transaction: the values of the hits are read from the table as it stood when the
    // index was found (or brought) in step with it.
    return sqlite::in_transaction(
        connection, "BEGIN DEFERRED",
        [&](sqlite::Connection& c) -> Result<std::vector<ScoredMemory>> {
          const auto mark = ZEPT_TRY(current_mark(*m_database, c));
          std::unique_lock index_lock(m_index_mutex);
          // The mark changes only under the connection lock, which this call holds.
          if (!m_index.in_step_with(mark)) {
            if (!m_saved_form_tried) {
              m_saved_form_tried = true;
              ZEPT_TRY(start_from_saved_form(c));
            } else {
              ZEPT_TRY(m_index.catch_up(c));
            }
            m_index.set_mark(mark);
          }
          const auto found = m_index.search(vector, scope, limit, min_score);
          auto statement =
              ZEPT_TRY(c.prepare("SELECT value_json FROM semantic_memory WHERE key = ?1"));
          std::vector<ScoredMemory> hits;
          hits.reserve(found.size());
          for (const auto& hit : found) {
            statement.reset();
            ZEPT_TRY(statement.bind(1, hit.key));
            json::Value value;
            if (ZEPT_TRY(statement.step())) {
              value = db::parse_json_column(statement.row().raw_bytes(0)).value_or(json::Value());
            }
            hits.push_back(ScoredMemory{hit.key, std::move(value), hit.score});
          }
          return hits;
        });
  });
}

std::optional<std::filesystem::path> MemoryStore::saved_form_path() const {
  const std::string& path = m_database->path();
  // A database in memory or named by URI has no file beside which the form could be kept.
  if (path.empty() || path == ":memory:" || path.starts_with("file:"))
    return std::nullopt;
  return std::filesystem::path(path + ".memory-index");
}

Result<void> MemoryStore::start_from_saved_form(sqlite::Connection& connection) {
  const auto path = saved_form_path();
  std::error_code error;
  if (!path || !std::filesystem::exists(*path, error))
    return m_index.catch_up(connection);
  // The index reads the form where it lies and keeps what holds its bytes: the mapping, or the
  // file's text when it cannot be mapped, either of which is the index's own to change.
  std::shared_ptr<void> keeper;
  std::span<char> bytes;
  bool writable = true;
  if (auto mapped = std::make_shared<MappedForm>(*path); mapped->mapped()) {
    bytes = mapped->bytes();
    writable = mapped->writable();
    keeper = std::move(mapped);
  } else {
    auto read = files::read_regular_file(*path);
    if (!read) {
      log::warn(k_log_target, "Ignoring the unreadable saved memory index {}", path->string());
      return m_index.catch_up(connection);
    }
    auto text = std::make_shared<std::string>(std::move(*read));
    bytes = std::span<char>(text->data(), text->size());
    keeper = std::move(text);
  }
  const SavedForm form{std::move(keeper), bytes, writable};
  // The table has not changed since the form was saved when its stamp is still the one the form
  // was saved at (the form's hash, checked as it loads, vouches for the stamp read ahead here):
  // the form is then the table, and no row needs to be read.
  const auto stamp = db::memory::memory_change_stamp(connection);
  if (stamp && MemoryIndex::stamp_of_saved_form(form.text()) == stamp) {
    if (load_saved_form(form) && m_index.saved_stamp() == stamp)
      return {};
    return m_index.catch_up(connection);
  }
  // Else the saved form is loaded on a thread of its own while the table is read on this one;
  // the index is touched by that thread alone until it has ended.
  std::thread loading;
  try {
    loading = std::thread([this, form] { load_saved_form(form); });
  } catch (const std::system_error&) {
    load_saved_form(form);
  }
  auto rows = MemoryIndex::read_fingerprints(connection);
  if (loading.joinable())
    loading.join();
  if (!rows)
    return fail(rows.error());
  return m_index.catch_up_from(connection, *rows);
}

bool MemoryStore::load_saved_form(const SavedForm& form) {
  const bool loaded = form.writable ? m_index.load_saved_form(form.keeper, form.bytes)
                                    : m_index.load_saved_form(form.keeper, form.text());
  if (loaded)
    return true;
  if (const auto path = saved_form_path())
    log::warn(k_log_target, "Ignoring the unreadable saved memory index {}", path->string());
  return false;
}

void MemoryStore::save() {
  const auto path = saved_form_path();
  if (!path)
    return;
  std::string bytes;
  // The stamp goes with the form only when the index is in step with the table as it stands at
  // that stamp: read with the mark in one read transaction, under the connection's lock, so that
  // no write of this process comes between.
  auto saved = m_database->with([&](sqlite::Connection& connection) -> Result<bool> {
    return sqlite::in_transaction(
        connection, "BEGIN DEFERRED", [&](sqlite::Connection& c) -> Result<bool> {
          const auto stamp = db::memory::memory_change_stamp(c);
          const auto mark = ZEPT_TRY(current_mark(*m_database, c));
          std::shared_lock index_lock(m_index_mutex);
          // Only an index that was in step once is worth keeping, and only when it changed.
          if (!m_saved_form_tried || !m_index.changed_since_saved())
            return false;
          bytes = m_index.saved_form(m_index.in_step_with(mark) ? stamp : std::nullopt);
          return true;
        });
  });
  if (!saved || !*saved)
    return;
  if (auto written = files::write_atomically(*path, bytes, 0600); !written) {
    log::warn(k_log_target, "Failed to save the memory index {}: {}", path->string(),
              written.error().display());
    return;
  }
  std::unique_lock index_lock(m_index_mutex);
  m_index.note_saved();
}

MemoryStore::~MemoryStore() {
  save();
}

Result<std::vector<ScoredMemory>> search_by_scan(db::Database& database, const Embedder& embedder,
                                                 std::string_view query, const SearchScope& scope,
                                                 std::size_t limit, float min_score) {
  const std::vector<float> vector = embedder.embed(query);
  auto rows = ZEPT_TRY(db::memory::list_memory_embeddings(database));
  std::vector<db::memory::StoredEmbedding> kept;
  for (auto& row : rows) {
    if (in_scope(row.key, row.value, scope))
      kept.push_back(std::move(row));
  }
  std::vector<float> vectors(tiled_size(kept.size(), vector.size()), 0.0F);
  std::vector<float> roots(kept.size(), 0.0F);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].embedding.size() != vector.size() || vector.empty())
      continue;
    put_tiled(vectors.data(), i, kept[i].embedding);
    roots[i] = vector_root(kept[i].embedding);
  }
  std::vector<float> scores(kept.size());
  score_rows(vector, vector_root(vector), vectors.data(), roots.data(), kept.size(), scores.data());
  std::vector<ScoredMemory> hits;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (scores[i] >= min_score) {
      hits.push_back(ScoredMemory{std::move(kept[i].key), std::move(kept[i].value), scores[i]});
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ScoredMemory& a, const ScoredMemory& b) { return a.score > b.score; });
  if (hits.size() > limit)
    hits.resize(limit);
  return hits;
}

}  // namespace zept::memory
