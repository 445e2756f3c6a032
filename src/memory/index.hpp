#pragma once

// The memories kept in memory so that a search is one pass of dot products over the rows of its
// scope instead of reading and parsing the whole table. Rows are grouped by scope: the global
// rows, per project id the rows that name it (by the first segment of a "project:<id>:" key or by
// a text "projectId" in the value), and the rows of neither kind (a "projectId" that is no text,
// a "project:" key without its second colon), which only a search of every memory sees. The
// index answers exactly what a scan of the table it was last brought in step with would answer.
//
// The index has no lock of its own; the memory store guards it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "memory/scoring.hpp"
#include "storage/sqlite.hpp"

namespace zept::memory {

// One hit of a memory search.
struct ScoredMemory {
  std::string key;
  json::Value value;
  float score = 0.0F;
};

// The memories a search looks among: one project's, the global ones (no project), or every
// memory of the table. The runs and their knowledge tools search a project's or the global ones;
// the memory inspector searches every memory, so that it finds whatever it lists.
class SearchScope {
 public:
  // Implicit, so that a project id (or none, for the global scope) names its scope.
  SearchScope(std::optional<std::string_view> project) : m_project(project) {}
  SearchScope(std::nullopt_t) {}
  static SearchScope every_memory() {
    SearchScope scope(std::nullopt);
    scope.m_every = true;
    return scope;
  }
  bool every() const { return m_every; }
  // The project of a project's scope; none for the global scope and for every memory.
  const std::optional<std::string_view>& project() const { return m_project; }

 private:
  std::optional<std::string_view> m_project;
  bool m_every = false;
};

// Whether a memory is in the scope of a search: of project P, a key that begins
// "project:" + P + ":" or a value whose "projectId" is the text P; of no project, neither a
// "project:" key nor a value that has a "projectId" member at all; of every memory, any.
bool in_scope(std::string_view key, const json::Value& value, const SearchScope& scope);

// What identifies a row's stored texts, so that a row changed by another program is found
// without parsing every row again.
std::uint64_t row_fingerprint(std::string_view value_json, std::string_view embedding_json);

class MemoryIndex {
 public:
  explicit MemoryIndex(std::size_t dimension) : m_dimension(dimension) {}

  // Where the table stood when the index was last in step with it: the connection's
  // data_version and the process's change count of the table.
  struct Mark {
    std::int64_t data_version = 0;
    std::uint64_t change_count = 0;
    bool operator==(const Mark&) const = default;
  };
  bool in_step_with(const Mark& mark) const { return m_in_step && m_mark == mark; }
  std::optional<Mark> mark() const {
    return m_in_step ? std::optional<Mark>(m_mark) : std::nullopt;
  }
  void set_mark(const Mark& mark) {
    m_mark = mark;
    m_in_step = true;
  }
  void mark_out_of_step() { m_in_step = false; }

  // Brings the index in step with the table: rows whose texts changed are parsed again, rows
  // gone are dropped. On failure the index stays out of step.
  Result<void> catch_up(sqlite::Connection& connection);

  // The same in two steps, so that the table can be read while the saved form is loaded: first
  // every row's key and fingerprint (the columns' types checked), then the comparison, which
  // reads again the rows that differ. Rows that went are dropped as by `catch_up`.
  struct StoredRow {
    std::string key;
    std::uint64_t fingerprint = 0;
  };
  static Result<std::vector<StoredRow>> read_fingerprints(sqlite::Connection& connection);
  Result<void> catch_up_from(sqlite::Connection& connection, const std::vector<StoredRow>& rows);

  // Puts one row as it stands in the table (its texts parsed as the table's readers parse them).
  void put(std::string_view key, std::string_view value_json, std::string_view embedding_json);
  void erase(std::string_view key);

  // The keys of the hits with their scores; the values stay in the table, which the caller
  // reads while the index is still in step with it.
  struct Hit {
    std::string key;
    float score = 0.0F;
  };
  std::vector<Hit> search(std::span<const float> query, const SearchScope& scope, std::size_t limit,
                          float min_score) const;

  std::size_t size() const { return m_count; }

  // The saved form: every row's key, fingerprint and scopes, every group's rows, roots and tiles
  // as they lie in memory, the table of rows by key, and the table's change stamp
  // (storage/db/memory.hpp) when the index was in step with the table at that stamp, with a hash
  // of the whole that a damaged copy fails. Loading replaces the rows by those of the saved form
  // and leaves the index out of step: only the table's stamp, when it is still the one saved, or
  // `catch_up` comparing the rows with the table put it in step, so a saved form that no longer
  // matches the table costs time, never a wrong answer. False (and an empty index) when the bytes
  // are no saved form of this dimension.
  std::string saved_form(std::optional<std::int64_t> stamp) const;
  // The index reads the form's arrays where they lie, in the memory that `keeper` keeps (a
  // mapping of the file, say) and holds on to it. Bytes given to change (a private mapping, a
  // copy of the index's own) are changed where they lie, within each array's room; others are
  // left as they are, each array copied into memory of its own only when it first changes. The
  // form is checked whole before any of it is used.
  bool load_saved_form(std::shared_ptr<const void> keeper, std::string_view bytes);
  bool load_saved_form(std::shared_ptr<void> keeper, std::span<char> bytes);
  bool load_saved_form(std::string bytes);
  // The stamp a saved form says it was saved at, read from its head without checking the rest;
  // none when it says none or is no saved form.
  static std::optional<std::int64_t> stamp_of_saved_form(std::string_view bytes);
  // The stamp the loaded form was saved at; none when it was saved without one.
  std::optional<std::int64_t> saved_stamp() const { return m_saved_stamp; }
  // Whether rows changed since the index was made, loaded or last saved.
  bool changed_since_saved() const { return m_changed; }
  void note_saved() { m_changed = false; }

 private:
  // An array of the index: either read in place from the saved form it was loaded from, or its
  // own. A borrowed array that may be written is changed where it lies for as long as it fits
  // the room it was borrowed with; one that may not, or one that outgrows its room, is copied
  // into memory of its own first.
  template <class T>
  class Stored {
   public:
    std::size_t size() const { return borrowed() ? m_borrowed_size : m_owned.size(); }
    bool empty() const { return size() == 0; }
    const T* data() const { return borrowed() ? m_borrowed : m_owned.data(); }
    const T& operator[](std::size_t i) const { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    // `may_change` when the values lie in bytes that were given to be written.
    void borrow(std::span<const T> values, bool may_change) {
      std::vector<T>().swap(m_owned);
      m_borrowed = values.data();
      m_writable = may_change ? const_cast<T*>(values.data()) : nullptr;
      m_borrowed_size = values.size();
      m_room = values.size();
    }
    void replace(std::vector<T> values) {
      m_owned = std::move(values);
      m_borrowed = nullptr;
      m_writable = nullptr;
    }
    // The values, to change where they are.
    T* change() {
      if (m_writable != nullptr)
        return m_writable;
      take(size());
      return m_owned.data();
    }
    void resize(std::size_t size, const T& fill) {
      if (m_writable != nullptr && size <= m_room) {
        std::fill(m_writable + std::min(size, m_borrowed_size), m_writable + size, fill);
        m_borrowed_size = size;
        return;
      }
      take(size);
      m_owned.resize(size, fill);
    }
    void push_back(const T& value) { resize(size() + 1, value); }
    void pop_back() { resize(size() - 1, T{}); }
    bool borrowed() const { return m_borrowed != nullptr; }
    // A borrowed array's values in memory of their own (none for an array of its own): only
    // reads, so that it may run beside other reads of the index; `adopt` takes them after.
    std::vector<T> copied() const {
      std::vector<T> values;
      if (borrowed()) {
        values.reserve(m_borrowed_size + m_borrowed_size / 8 + 16);
        values.assign(m_borrowed, m_borrowed + m_borrowed_size);
      }
      return values;
    }
    void adopt(std::vector<T> values) {
      if (borrowed())
        replace(std::move(values));
    }

   private:
    // Copies a borrowed array into memory of its own that holds `wanted` values, with room for
    // a few more (as `copied`), so that the rows joining next do not move it all again.
    void take(std::size_t wanted) {
      if (!borrowed())
        return;
      const std::size_t size = std::max(wanted, m_borrowed_size);
      m_owned.reserve(size + size / 8 + 16);
      m_owned.assign(m_borrowed, m_borrowed + m_borrowed_size);
      m_borrowed = nullptr;
      m_writable = nullptr;
    }

    std::vector<T> m_owned;
    const T* m_borrowed = nullptr;
    T* m_writable = nullptr;  // the borrowed values when they may be changed where they lie
    std::size_t m_borrowed_size = 0;
    std::size_t m_room = 0;  // how many a borrowed array that may be changed can hold
  };

  struct Membership {
    std::uint32_t group;
    std::uint32_t position;
  };
  // A row as it lies both in memory and in the saved form: its key is the `key_size` bytes at
  // `key_at` of the keys (see `key_of`).
  struct Row {
    std::uint64_t key_at = 0;
    std::uint64_t fingerprint = 0;
    Membership memberships[2] = {};
    std::uint32_t key_size = 0;
    std::uint8_t membership_count = 0;
    std::uint8_t in_use = 0;
    std::uint16_t unused = 0;
  };
  struct Group {
    Stored<std::uint32_t> rows;
    Stored<float> vectors;  // the rows' vectors in tiles of `tile_rows` (see scoring.hpp)
    Stored<float> roots;
    std::size_t tile_rows = k_tile_rows;
  };
  using Candidate = std::pair<float, std::uint32_t>;

  std::string_view key_of(const Row& row) const {
    const char* at = row.key_at < m_saved_keys.size()
                         ? m_saved_keys.data() + row.key_at
                         : m_own_keys.data() + (row.key_at - m_saved_keys.size());
    return {at, row.key_size};
  }
  bool load_in_place(std::string_view bytes, bool writable);
  // Many rows changed in the arrays borrowed from a saved form are changed faster in copies of
  // them made in one piece each than page by page where they lie (see `Stored`).
  struct Copies {
    std::vector<std::vector<std::uint32_t>> group_rows;
    std::vector<std::vector<float>> group_roots;
    std::vector<std::vector<float>> group_vectors;
    std::vector<Row> rows;
    std::vector<std::uint32_t> slots;
  };
  bool borrows() const;
  Copies copy_borrowed() const;
  void adopt(Copies copies);
  // Reads again and puts the rows of `keys`, marking them seen.
  Result<void> put_again(sqlite::Connection& connection, std::span<const std::string_view> keys,
                         std::vector<bool>& seen);
  std::uint32_t put_parsed(std::string_view key, const json::Value& value,
                           const std::vector<float>& vector, std::uint64_t fingerprint);
  std::uint32_t new_row(std::string_view key);
  void join(std::uint32_t row, std::uint32_t group, std::span<const float> vector);
  void leave_all(std::uint32_t row);
  void use_large_tiles(Group& group) const;
  void erase_row(std::uint32_t row);
  void compact_own_keys();
  std::optional<std::uint32_t> group_of(std::string_view project) const;
  std::uint32_t group_for(const std::string& project);
  bool member_of(const Row& row, std::uint32_t group) const;
  template <class Accept>
  void scan(const Group& group, std::span<const float> query, float query_root, float min_score,
            std::size_t limit, std::vector<Candidate>& best, Accept&& accept) const;
  template <class Accept>
  void scan_range(const Group& group, std::size_t begin, std::size_t end,
                  std::span<const float> query, float query_root, float min_score,
                  std::size_t limit, std::vector<Candidate>& best, const Accept& accept) const;
  void offer(std::vector<Candidate>& best, std::size_t limit, const Candidate& candidate) const;
  bool better(const Candidate& a, const Candidate& b) const;

  // Rows by key: open addressing over row ids + 1 (0 is a free slot), linear probing from the
  // key's own hash, a power of two slots kept at most half full.
  std::size_t slot_of(std::string_view key) const;
  std::optional<std::uint32_t> find(std::string_view key) const;
  void insert_slot(std::uint32_t row);
  void remove_slot(std::string_view key);
  void grow_slots();

  std::size_t m_dimension;
  // What keeps the saved form that arrays are borrowed from.
  std::shared_ptr<const void> m_saved_bytes;
  Stored<std::uint32_t> m_slots;
  std::size_t m_count = 0;
  Stored<Row> m_rows;
  // The keys: those of the saved form where they lie, then the index's own, whose bytes left by
  // rows that went are counted so that they are given back now and then.
  std::span<const char> m_saved_keys;
  std::string m_own_keys;
  std::size_t m_loose_key_bytes = 0;
  std::vector<std::uint32_t> m_free_rows;
  // Group 0 holds the global rows, group 1 the rows of no scope, the others a project's each.
  static constexpr std::uint32_t k_global_group = 0;
  static constexpr std::uint32_t k_unscoped_group = 1;
  static constexpr std::uint32_t k_first_project_group = 2;
  std::vector<Group> m_groups = std::vector<Group>(k_first_project_group);
  std::unordered_map<std::string, std::uint32_t> m_group_by_project;
  Mark m_mark;
  std::optional<std::int64_t> m_saved_stamp;
  bool m_in_step = false;
  bool m_changed = false;
};

}  // namespace zept::memory
