// The memory store on a real database file: scoping, ordering and scores, writes that go around
// the store (the sqlite3 command line, a second connection, the scoped deletes), and the index
// against the plain scan of the table after every step of a random sequence.

#include "memory/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "memory/scoring.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/migrations.hpp"
#include "support/file_text.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::memory {
namespace {

namespace db = storage::db;
namespace fs = std::filesystem;
using Scope = SearchScope;

// The scope of one project.
Scope of(std::string_view project) {
  return Scope(std::optional<std::string_view>(project));
}

std::string name_of(const Scope& scope) {
  if (scope.every())
    return "<every memory>";
  return std::string(scope.project().value_or("<none>"));
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::connect(m_dir.file("zept.db"));
    ASSERT_TRUE(opened) << opened.error().display();
    m_db = std::move(*opened);
    ASSERT_TRUE(db::migrations::run_migrations(*m_db));
    m_embedder = *HashEmbedder::make(64);
    m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
  }

  void sql(const std::string& script) {
    const auto result = testing_support::run_sqlite3(m_db->path(), script + "\n");
    ASSERT_EQ(result.output, "") << script;
  }

  void put(const std::string& key, const json::Value& value) {
    auto stored = m_store->store(key, value);
    ASSERT_TRUE(stored) << stored.error().display();
  }

  // Keys of the hits, joined with ","; checks on the way that the index answers what the scan
  // of the table answers, value and score bit for bit.
  std::string keys(std::string_view query, const Scope& project, std::size_t limit,
                   float min_score) {
    auto indexed = m_store->search_scored(query, project, limit, min_score);
    auto scanned = search_by_scan(*m_db, *m_embedder, query, project, limit, min_score);
    EXPECT_TRUE(indexed) << indexed.error().display();
    EXPECT_TRUE(scanned) << scanned.error().display();
    if (!indexed || !scanned)
      return "<error>";
    expect_same(*indexed, *scanned, query, project);
    std::string out;
    for (const auto& hit : *indexed)
      out += (out.empty() ? "" : ",") + hit.key;
    return out;
  }

  static void expect_same(const std::vector<ScoredMemory>& indexed,
                          const std::vector<ScoredMemory>& scanned, std::string_view query,
                          const Scope& project) {
    ASSERT_EQ(indexed.size(), scanned.size()) << query << " in " << name_of(project);
    for (std::size_t i = 0; i < indexed.size(); ++i) {
      EXPECT_EQ(indexed[i].key, scanned[i].key) << query << " #" << i;
      EXPECT_EQ(indexed[i].value, scanned[i].value) << indexed[i].key;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(indexed[i].score),
                std::bit_cast<std::uint32_t>(scanned[i].score))
          << indexed[i].key;
    }
  }

  void random_steps(std::uint32_t seed, int steps, bool restarts);

  testing_support::TempDir m_dir;
  db::DatabasePtr m_db;
  std::shared_ptr<HashEmbedder> m_embedder;
  std::shared_ptr<MemoryStore> m_store;
};

TEST_F(MemoryStoreTest, StoresTheEmbeddingOfKeyAndTextAndKeepsTheCreationTime) {
  put("note-1", "Memory of the quarterly report");
  const auto vector = m_embedder->embed("note-1 Memory of the quarterly report");
  const auto stored = testing_support::run_sqlite3(
      m_db->path(), "SELECT embedding_json, created_at, updated_at FROM semantic_memory;\n");
  EXPECT_EQ(stored.output.substr(0, stored.output.find('|')) + "\n",
            *db::memory::encode_embedding(vector) + "\n");
  EXPECT_EQ(db::memory::decode_embedding(stored.output.substr(0, stored.output.find('|'))), vector);
  sql("UPDATE semantic_memory SET created_at = '2020-01-01T00:00:00Z', "
      "updated_at = '2020-01-01T00:00:00Z';");
  put("note-1", json::Value{{"content", "changed"}});
  const auto again = testing_support::run_sqlite3(
      m_db->path(),
      "SELECT value_json, created_at, updated_at > created_at FROM semantic_memory;\n");
  EXPECT_EQ(again.output, "{\"content\":\"changed\"}|2020-01-01T00:00:00Z|1\n");
}

TEST_F(MemoryStoreTest, ScopesOrdersAndScoresAsTheTableScanDoes) {
  put("global:a", "quarterly report for the board");
  put("global:b", "quarterly report for the board");
  put("global:c", "holiday plans");
  put("project:p1:a", "quarterly report of project one");
  put("project:p1:x:deep", "quarterly report deeper");
  put("mixed", json::Value{{"content", "quarterly report"}, {"projectId", "p1"}});
  put("nulled", json::Value{{"content", "quarterly report"}, {"projectId", nullptr}});
  put("project:A:x", json::Value{{"content", "quarterly report"}, {"projectId", "B"}});
  put("project:nocolon", "quarterly report");
  put("numbered", json::Value{{"content", "quarterly report"}, {"projectId", 7}});
  // Rows no writer of ours makes: a damaged vector, 63 numbers, a value that is not JSON.
  std::string sixty_three = "[";
  for (int i = 0; i < 63; ++i)
    sixty_three += (i ? ",0.125" : "0.125");
  sixty_three += "]";
  sql("INSERT INTO semantic_memory VALUES ('global:damaged', '\"quarterly report\"', '[1,2', "
      "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
      "INSERT INTO semantic_memory VALUES ('global:short', '\"quarterly report\"', '" +
      sixty_three +
      "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
      "INSERT INTO semantic_memory VALUES ('global:notjson', 'quarterly {', '" +
      *db::memory::encode_embedding(m_embedder->embed("quarterly report")) +
      "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  // Equal vectors, written out of key order: equal scores come in ascending key order.
  const std::string exact = *db::memory::encode_embedding(m_embedder->embed("quarterly report"));
  sql("INSERT INTO semantic_memory VALUES ('global:tie-b', '1', '" + exact +
      "', 'x', 'x');"
      "INSERT INTO semantic_memory VALUES ('global:tie-a', '2', '" +
      exact + "', 'x', 'x');");

  struct Case {
    std::string query;
    Scope project;
    std::size_t limit;
    float min_score;
    std::string expected;
  };
  constexpr auto all = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {"quarterly report", std::nullopt, all, 0.35F,
       "global:notjson,global:tie-a,global:tie-b,global:b,global:a"},
      {"quarterly report", std::nullopt, 2, 0.35F, "global:notjson,global:tie-a"},
      {"quarterly report", std::nullopt, 0, 0.0F, ""},
      // Unrelated and unreadable vectors score 0 and come only with a minimum of 0.
      {"quarterly report", std::nullopt, all, 0.0F,
       "global:notjson,global:tie-a,global:tie-b,global:b,global:a,global:c,global:damaged,"
       "global:short"},
      {"?!", std::nullopt, all, 0.0F,
       "global:a,global:b,global:c,global:damaged,global:notjson,global:short,global:tie-a,"
       "global:tie-b"},
      {"?!", std::nullopt, 18446744073709551615ULL, 0.35F, ""},
      {"quarterly report", of("p1"), all, 0.0F, "project:p1:x:deep,mixed,project:p1:a"},
      {"quarterly report", of("p1:x"), all, 0.0F, "project:p1:x:deep"},
      {"quarterly report", of("A"), all, 0.0F, "project:A:x"},
      {"quarterly report", of("B"), all, 0.0F, "project:A:x"},
      {"quarterly report", of("nocolon"), all, 0.0F, ""},
      {"quarterly report", of("p2"), all, 0.0F, ""},
      {"quarterly report", of(""), all, 0.0F, ""},
      // Every memory: the global ones, the projects' (a row of two projects once) and the rows of
      // no scope alike, in one order of scores and keys.
      {"?!", Scope::every_memory(), all, 0.0F,
       "global:a,global:b,global:c,global:damaged,global:notjson,global:short,global:tie-a,"
       "global:tie-b,mixed,nulled,numbered,project:A:x,project:nocolon,project:p1:a,"
       "project:p1:x:deep"},
      {"?!", Scope::every_memory(), 3, 0.0F, "global:a,global:b,global:c"},
      {"quarterly report", Scope::every_memory(), 0, 0.0F, ""},
      {"quarterly report", Scope::every_memory(), all, 0.35F,
       "global:notjson,global:tie-a,global:tie-b,project:nocolon,nulled,numbered,"
       "project:p1:x:deep,mixed,project:A:x,project:p1:a,global:b,global:a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys(c.query, c.project, c.limit, c.min_score), c.expected)
        << c.query << " in " << name_of(c.project) << " limit " << c.limit;
  }
  auto hits = m_store->search("quarterly report", 1, 0.0F);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_TRUE(hits->front().value.is_null());  // the value that is not JSON reads as null
}

TEST_F(MemoryStoreTest, SeesWhatOtherWritersDidBeforeEachSearch) {
  put("global:one", "alpha beta");
  EXPECT_EQ(keys("alpha", std::nullopt, 10, 0.0F), "global:one");
  const std::string vector = *db::memory::encode_embedding(m_embedder->embed("alpha gamma"));
  // Another program inserts, then changes a value without touching updated_at, then deletes.
  sql("INSERT INTO semantic_memory VALUES ('global:two', '\"alpha gamma\"', '" + vector +
      "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
  EXPECT_EQ(keys("gamma", std::nullopt, 10, 0.1F), "global:two");
  sql("UPDATE semantic_memory SET value_json = '{\"projectId\":\"p9\"}' WHERE key = 'global:two';");
  EXPECT_EQ(keys("gamma", std::nullopt, 10, 0.1F), "");
  EXPECT_EQ(keys("gamma", of("p9"), 10, 0.1F), "global:two");
  sql("DELETE FROM semantic_memory WHERE key = 'global:one';");
  EXPECT_EQ(keys("alpha", std::nullopt, 10, 0.0F), "");
  // The functions of this process that change the table directly.
  put("project:p3:k", "delta");
  EXPECT_EQ(keys("delta", of("p3"), 10, 0.1F), "project:p3:k");
  ASSERT_EQ(*db::memory::delete_project_memories(*m_db, "p3"), 1u);
  EXPECT_EQ(keys("delta", of("p3"), 10, 0.1F), "");
  put("global:interaction:agent-1:x", "epsilon");
  ASSERT_EQ(*db::memory::delete_agent_memories(*m_db, "agent-1"), 1u);
  EXPECT_EQ(keys("epsilon", std::nullopt, 10, 0.1F), "");
}

TEST_F(MemoryStoreTest, AFailedRereadFailsTheSearchAndTheNextOneReadsAgain) {
  put("global:one", "alpha");
  EXPECT_EQ(keys("alpha", std::nullopt, 10, 0.0F), "global:one");
  sql("INSERT INTO semantic_memory VALUES ('global:blob', X'00', '[]', 'x', 'x');");
  auto failed = m_store->search("alpha", 10, 0.0F);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Storage);
  EXPECT_FALSE(search_by_scan(*m_db, *m_embedder, "alpha", std::nullopt, 10, 0.0F));
  sql("DELETE FROM semantic_memory WHERE key = 'global:blob';");
  EXPECT_EQ(keys("alpha", std::nullopt, 10, 0.0F), "global:one");
}

// Random writes of every kind (this store's, the scoped deletes', another connection's), each
// followed by searches of every scope compared with the scan of the table. With `restarts`, the
// store goes (saving its index) and a new one comes after every fifth step; every other time
// the new one searches at once, so that the next write changes an index read in place from the
// saved form, else the write comes first and the saved form is compared with the table.
void MemoryStoreTest::random_steps(std::uint32_t seed, int steps, bool restarts) {
  std::mt19937 random(seed);
  const std::vector<std::string> key_forms = {
      "global:", "project:p1:", "project:p2:", "project:p1:x:", "free-", "project:"};
  const std::vector<std::string> words = {"alpha", "beta",      "gamma", "delta", "report",
                                          "hanoi", "quarterly", "mem",   "x"};
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  auto text = [&] {
    std::string out;
    for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i)
      out += pick(words) + " ";
    return out;
  };
  auto key = [&] { return pick(key_forms) + std::to_string(random() % 12); };
  auto value = [&]() -> json::Value {
    switch (random() % 4) {
      case 0:
        return text();
      case 1:
        return json::Value{{"content", text()}, {"projectId", random() % 2 ? "p1" : "p2"}};
      case 2:
        return json::Value{{"prompt", text()}, {"response", text()}};
      default:
        return json::Value{{"content", text()}};
    }
  };
  auto second = db::Database::open_connection(m_db->path());
  ASSERT_TRUE(second);
  const Scope scopes[] = {std::nullopt, of("p1"), of("p2"), of("p1:x"), Scope::every_memory()};
  for (int step = 0; step < steps; ++step) {
    const auto op = random() % 10;
    if (op < 5) {
      put(key(), value());
    } else if (op == 5) {
      ASSERT_TRUE(m_store->delete_memory(key()));
    } else if (op == 6) {
      ASSERT_TRUE(db::memory::delete_project_memories(*m_db, random() % 2 ? "p1" : "p2"));
    } else {
      // The second connection: an insert or replace, a change that keeps updated_at, a delete.
      const std::string k = key();
      const std::string v = json::dump(value());
      const std::string e = *db::memory::encode_embedding(m_embedder->embed(text()));
      std::string statement;
      if (op == 7) {
        statement = "INSERT OR REPLACE INTO semantic_memory VALUES ('" + k + "', '" + v + "', '" +
                    e + "', 'a', 'a')";
      } else if (op == 8) {
        statement = "UPDATE semantic_memory SET value_json = '" + v + "', embedding_json = '" + e +
                    "' WHERE key = (SELECT key FROM semantic_memory ORDER BY random() LIMIT 1)";
      } else {
        statement = "DELETE FROM semantic_memory WHERE key = '" + k + "'";
      }
      ASSERT_TRUE(second->execute(statement)) << statement;
    }
    for (const auto& scope : scopes) {
      for (const auto& query : {std::string("alpha report"), text()}) {
        keys(query, scope, 3, 0.0F);
        keys(query, scope, 1000, 0.2F);
      }
    }
    if (HasFailure())
      FAIL() << "after step " << step;
    if (restarts && step % 5 == 4) {
      m_store.reset();
      m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
      if (step % 10 == 4)
        keys("alpha report", Scope::every_memory(), 1000, 0.0F);
    }
  }
}

TEST_F(MemoryStoreTest, IndexAnswersAsTheScanAfterEveryStepOfARandomSequence) {
  random_steps(20241215, 120, false);
}

TEST_F(MemoryStoreTest, StoresStartedAgainFromTheSavedIndexAnswerAsTheScanAfterEveryStep) {
  random_steps(20261216, 150, true);
  EXPECT_TRUE(fs::exists(m_db->path() + ".memory-index"));
}

TEST_F(MemoryStoreTest, AStoreStartedAgainAnswersFromTheSavedIndexAsTheScanDoes) {
  const std::string saved = m_db->path() + ".memory-index";
  const Scope scopes[] = {std::nullopt, of("p1"), of("p1:x"), Scope::every_memory()};
  auto same_for_every_scope = [&] {
    for (const auto& scope : scopes) {
      for (const char* query : {"alpha report", "beta", "gamma delta"}) {
        keys(query, scope, 3, 0.0F);
        keys(query, scope, 100, 0.1F);
      }
    }
  };
  put("global:a", "alpha beta");
  put("global:b", json::Value{{"content", "alpha report"}, {"tags", {"x"}}});
  put("project:p1:c", "gamma alpha");
  put("project:p1:x:d", "report delta");
  put("free-e", json::Value{{"content", "beta report"}, {"projectId", "p1"}});
  put("global:f", json::Value{{"content", "delta"}, {"projectId", 7}});
  same_for_every_scope();
  // A store that never searched has nothing to save; one that did saves its index as it goes.
  m_store.reset();
  ASSERT_TRUE(fs::exists(saved));

  // Another program changes the table while no store runs.
  const std::string vector = *db::memory::encode_embedding(m_embedder->embed("beta gamma"));
  sql("UPDATE semantic_memory SET value_json = '\"beta gamma\"', embedding_json = '" + vector +
      "' WHERE key = 'global:a';");
  sql("DELETE FROM semantic_memory WHERE key = 'project:p1:c';");
  sql("INSERT INTO semantic_memory VALUES ('project:p1:g', '\"gamma\"', '" + vector +
      "', 'x', 'x');");
  m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
  same_for_every_scope();
  EXPECT_EQ(keys("gamma", of("p1"), 10, 0.1F), "project:p1:g");
  m_store.reset();

  // Unchanged since, the table's stamp is the one saved and the saved form is the table.
  const auto stamp = m_db->with(
      [](sqlite::Connection& connection) { return db::memory::memory_change_stamp(connection); });
  ASSERT_TRUE(stamp);
  EXPECT_EQ(MemoryIndex::stamp_of_saved_form(testing_support::read_file_text(saved)), stamp);
  m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
  same_for_every_scope();
  m_store.reset();
  // A program that drops one of the table's triggers and then changes a row leaves the stamp as
  // it was: without all its triggers the stamp is not trusted, and the change is seen.
  sql("DROP TRIGGER semantic_memory_updated;");
  sql("UPDATE semantic_memory SET value_json = '{\"content\":\"gamma\",\"projectId\":\"p1\"}', "
      "embedding_json = '" +
      vector + "' WHERE key = 'global:b';");
  m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
  same_for_every_scope();
  EXPECT_EQ(keys("gamma", of("p1"), 10, 0.1F), "global:b,project:p1:g");
  m_store.reset();

  // Saved forms that are damaged, cut short or of another kind are passed over.
  const std::string good = testing_support::read_file_text(saved);
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  for (const std::string& bad : {flipped, good.substr(0, good.size() - 9), std::string("junk")}) {
    testing_support::write_file_text(saved, bad);
    m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
    same_for_every_scope();
    m_store.reset();
  }
  // Each of them was replaced by a sound form again.
  EXPECT_EQ(testing_support::read_file_text(saved).size(), good.size());
  m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
}

// Rows changed by another program after the index was saved, while a store started from the
// saved index runs or before it starts, are seen as the scan sees them, however many: a few,
// more than a few (the saved arrays copied whole first) and more than a share of the rows (one
// more pass over the table), some of them moving between scopes, one deleted and one new.
TEST_F(MemoryStoreTest, RowsChangedAfterASaveAreSeenAsTheScanSeesThemHoweverMany) {
  const Scope scopes[] = {std::nullopt, of("p1"), of("p2"), Scope::every_memory()};
  auto same_for_every_scope = [&] {
    for (const auto& scope : scopes) {
      for (const char* query : {"alpha report", "gamma 17"}) {
        keys(query, scope, 5, 0.0F);
        keys(query, scope, 400, 0.1F);
      }
    }
  };
  constexpr int k_rows = 300;
  auto key_of = [](int i) {
    switch (i % 3) {
      case 0:
        return fmt::format("global:k{}", i);
      case 1:
        return fmt::format("project:p{}:k{}", 1 + i % 2, i);
      default:
        return fmt::format("free-{}", i);
    }
  };
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "report"};
  auto text_of = [&](int i) {
    return words[i % words.size()] + " " + words[i / 5 % words.size()] + " " + std::to_string(i);
  };
  for (int i = 0; i < k_rows; ++i)
    put(key_of(i), text_of(i));
  same_for_every_scope();

  struct Case {
    int changed;
    bool while_running;
  };
  const Case cases[] = {{3, true}, {40, true}, {120, true}, {3, false}, {30, false}, {120, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} rows changed {}", c.changed,
                             c.while_running ? "while the store runs" : "before it starts"));
    ++round;
    m_store.reset();
    m_store = std::make_shared<MemoryStore>(m_db, m_embedder);
    if (c.while_running)
      same_for_every_scope();
    std::string script = "BEGIN;\n";
    for (int i = 0; i < c.changed; ++i) {
      const int row = (i * 7 + round * 13) % k_rows;
      const std::string text = text_of(row + round);
      const std::string value =
          i % 2 ? json::dump(json::Value{{"content", text}, {"projectId", "p2"}})
                : json::dump(json::Value(text));
      script += "UPDATE semantic_memory SET value_json = '" + value + "', embedding_json = '" +
                *db::memory::encode_embedding(m_embedder->embed(text)) + "' WHERE key = '" +
                key_of(row) + "';\n";
    }
    script += "DELETE FROM semantic_memory WHERE key = '" + key_of(round * 31 % k_rows) + "';\n";
    script += "INSERT OR REPLACE INTO semantic_memory VALUES ('global:new" + std::to_string(round) +
              "', '\"alpha report\"', '" +
              *db::memory::encode_embedding(m_embedder->embed("alpha report")) + "', 'a', 'a');\n";
    sql(script + "COMMIT;");
    same_for_every_scope();
    if (HasFailure())
      return;
  }
}

TEST_F(MemoryStoreTest, ConcurrentStoresOfOneKeyLeaveTheIndexWithTheLastValue) {
  put("global:warm", "warm");
  ASSERT_TRUE(m_store->search("warm", 1, 0.0F));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        (void)m_store->store("global:same", "value " + std::to_string(t * 100 + i));
        (void)m_store->search("value", 2, 0.0F);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  keys("value", std::nullopt, 10, 0.0F);
}

// A group large enough to be scored in parts on several threads answers as one pass over it,
// ties between rows of different parts included: the rows take few distinct vectors, so that
// many share a score and only their keys order them.
TEST(MemoryIndexParts, ALargeGroupScannedInPartsAnswersAsOnePass) {
  constexpr std::size_t k_rows = 300000;
  constexpr std::size_t k_dimension = 64;
  MemoryIndex index(k_dimension);
  std::vector<std::string> keys;
  std::vector<std::vector<float>> vectors;
  std::mt19937 random(37);
  for (std::size_t i = 0; i < k_rows; ++i) {
    std::vector<float> vector(k_dimension, 0.0F);
    vector[i % 7] = 0.5F;
    vector[10 + i % 5] = static_cast<float>(1 + i % 3);
    vector[20 + random() % 3] = 0.25F;
    keys.push_back("k" + std::to_string(random() % 1000000) + "-" + std::to_string(i));
    index.put(keys.back(), "\"v\"", *db::memory::encode_embedding(vector));
    vectors.push_back(std::move(vector));
  }
  std::vector<float> query(k_dimension, 0.0F);
  query[1] = 1.0F;
  query[11] = 0.5F;
  query[21] = 2.0F;

  // The reference: every row scored by the shared routine, ordered by score, then key.
  std::vector<float> tiles(tiled_size(k_rows, k_dimension), 0.0F);
  std::vector<float> roots(k_rows);
  for (std::size_t i = 0; i < k_rows; ++i) {
    put_tiled(tiles.data(), i, vectors[i]);
    roots[i] = vector_root(vectors[i]);
  }
  std::vector<float> scores(k_rows);
  score_rows(query, vector_root(query), tiles.data(), roots.data(), k_rows, scores.data());
  std::vector<std::size_t> order(k_rows);
  for (std::size_t i = 0; i < k_rows; ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : keys[a] < keys[b];
  });

  auto expect_reference = [&](const MemoryIndex& searched) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{10}, std::size_t{5000}}) {
      for (const float min_score : {0.0F, 0.6F}) {
        const auto hits = searched.search(query, std::nullopt, limit, min_score);
        std::size_t expected = 0;
        while (expected < limit && expected < order.size() &&
               scores[order[expected]] >= min_score) {
          ++expected;
        }
        ASSERT_EQ(hits.size(), expected) << limit << " " << min_score;
        for (std::size_t i = 0; i < hits.size(); ++i) {
          ASSERT_EQ(hits[i].key, keys[order[i]]) << limit << " #" << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(hits[i].score),
                    std::bit_cast<std::uint32_t>(scores[order[i]]));
        }
      }
    }
  };
  expect_reference(index);

  // Rows leaving the group move others within its tiles; the saved form gives the same index.
  std::vector<std::size_t> kept;
  for (const std::size_t row : order) {
    if (row % 7 == 0) {
      index.erase(keys[row]);
    } else {
      kept.push_back(row);
    }
  }
  order = kept;
  expect_reference(index);
  MemoryIndex loaded(k_dimension);
  ASSERT_TRUE(loaded.load_saved_form(index.saved_form(std::nullopt)));
  EXPECT_EQ(loaded.size(), index.size());
  expect_reference(loaded);
}

// An index loaded from its saved form reads the form's arrays in place: every change copies what
// it changes first, or changes it where it lies when the bytes are given to change, so that the
// index answers as one that was never saved, through erasures of the saved rows, rows moving
// between groups, the index's own keys packed again after many went and its slots growing, and
// bytes it may not write stay as they were.
void loaded_index_changes_as_one_never_saved(bool writable) {
  constexpr std::size_t k_dimension = 64;
  auto embedder = *HashEmbedder::make(k_dimension);
  MemoryIndex built(k_dimension);
  MemoryIndex loaded(k_dimension);
  auto put = [&](const std::string& key, const json::Value& value, const std::string& text) {
    const std::string value_json = json::dump(value);
    const std::string vector = *db::memory::encode_embedding(embedder->embed(text));
    built.put(key, value_json, vector);
    loaded.put(key, value_json, vector);
  };
  auto erase = [&](const std::string& key) {
    built.erase(key);
    loaded.erase(key);
  };
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "report", "hanoi"};
  auto text_of = [&](std::size_t i) {
    return words[i % words.size()] + " " + words[i / 7 % words.size()] + " " + std::to_string(i);
  };
  auto key_of = [](std::size_t i, const char* kind) {
    switch (i % 4) {
      case 0:
        return fmt::format("global:{}:{:06}", kind, i);
      case 1:
        return fmt::format("project:p{}:{}:{:06}", i % 3, kind, i);
      case 2:
        return fmt::format("project:p1:x:{}:{:06}", kind, i);
      default:
        return fmt::format("free-{}-{:06}", kind, i);
    }
  };
  auto value_of = [&](std::size_t i) -> json::Value {
    if (i % 5 == 3)
      return json::Value{{"content", text_of(i)}, {"projectId", i % 2 ? "p1" : "p2"}};
    if (i % 11 == 7)
      return json::Value{{"content", text_of(i)}, {"projectId", 7}};
    return text_of(i);
  };
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::string key = key_of(i, "saved");
    const std::string value_json = json::dump(value_of(i));
    built.put(key, value_json, *db::memory::encode_embedding(embedder->embed(text_of(i))));
  }
  const std::string original = built.saved_form(std::nullopt);
  const auto kept = std::make_shared<const std::string>(original);
  auto own = std::make_shared<std::string>(original);
  if (writable) {
    ASSERT_TRUE(loaded.load_saved_form(own, std::span<char>(own->data(), own->size())));
  } else {
    ASSERT_TRUE(loaded.load_saved_form(kept, *kept));
  }

  const Scope scopes[] = {std::nullopt, of("p1"), of("p2"), of("p1:x"), Scope::every_memory()};
  auto expect_same = [&](const char* phase) {
    ASSERT_EQ(loaded.size(), built.size()) << phase;
    for (const auto& scope : scopes) {
      for (const char* query : {"alpha report", "gamma 17", "hanoi beta delta"}) {
        const std::vector<float> vector = embedder->embed(query);
        for (const std::size_t limit : {std::size_t{3}, std::size_t{500}}) {
          const auto want = built.search(vector, scope, limit, 0.05F);
          const auto got = loaded.search(vector, scope, limit, 0.05F);
          ASSERT_EQ(got.size(), want.size()) << phase << " " << name_of(scope) << " " << query;
          for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].key, want[i].key) << phase << " " << name_of(scope) << " #" << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].score),
                      std::bit_cast<std::uint32_t>(want[i].score));
          }
        }
      }
    }
  };
  expect_same("loaded");
  // Saved rows go, and others take new values that move them to other groups.
  for (std::size_t i = 0; i < 3000; i += 3)
    erase(key_of(i, "saved"));
  for (std::size_t i = 1; i < 3000; i += 5)
    put(key_of(i, "saved"), value_of(i + 3), text_of(i + 1));
  expect_same("saved rows changed");
  // Rows of its own, many of which go again: their keys are packed, and the slots grow.
  for (std::size_t i = 0; i < 6000; ++i)
    put(key_of(i, "own-row-with-a-long-key-------------------"), value_of(i), text_of(i + 5));
  for (std::size_t i = 0; i < 6000; ++i) {
    if (i % 6 != 0)
      erase(key_of(i, "own-row-with-a-long-key-------------------"));
  }
  expect_same("own rows gone");
  for (std::size_t i = 0; i < 1500; ++i)
    put(key_of(i, "later"), value_of(i), text_of(i + 2));
  expect_same("more rows");
  EXPECT_EQ(*kept, original);

  // Saved again (with the free rows numbered anew) and loaded, it still answers the same.
  const auto again = std::make_shared<const std::string>(loaded.saved_form(std::nullopt));
  ASSERT_TRUE(loaded.load_saved_form(again, *again));
  expect_same("saved again");
}

TEST(MemoryIndexSavedForm, ALoadedIndexChangesAsOneNeverSavedAndLeavesTheSavedBytesAlone) {
  // Bytes it may not write, whose arrays it copies at their first change, and bytes given to
  // write (as a private mapping of the file is), changed where they lie.
  for (const bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "bytes to change" : "bytes to leave alone");
    loaded_index_changes_as_one_never_saved(writable);
  }
}

// Whatever part of a saved form is cut off or damaged, loading refuses it and leaves an empty
// index rather than reading past the bytes or trusting them.
TEST(MemoryIndexSavedForm, EveryCutAndEveryDamagedByteIsRefused) {
  constexpr std::size_t k_dimension = 8;
  MemoryIndex index(k_dimension);
  for (int i = 0; i < 40; ++i) {
    std::vector<float> vector(k_dimension, 0.0F);
    vector[i % k_dimension] = 1.0F + static_cast<float>(i);
    const std::string key = i % 3 == 0
                                ? "project:p" + std::to_string(i % 4) + ":" + std::to_string(i)
                                : "global:" + std::to_string(i);
    index.put(key, "\"v\"", *db::memory::encode_embedding(vector));
  }
  index.erase("global:4");
  const std::string good = index.saved_form(std::int64_t{42});
  MemoryIndex loaded(k_dimension);
  ASSERT_TRUE(loaded.load_saved_form(good));
  EXPECT_EQ(loaded.size(), 39u);
  EXPECT_EQ(loaded.saved_stamp(), std::int64_t{42});
  for (std::size_t size = 0; size < good.size(); ++size) {
    ASSERT_FALSE(loaded.load_saved_form(good.substr(0, size))) << size;
    ASSERT_EQ(loaded.size(), 0u);
    ASSERT_EQ(loaded.saved_stamp(), std::nullopt);
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    ASSERT_FALSE(loaded.load_saved_form(damaged)) << at;
    ASSERT_EQ(loaded.size(), 0u);
  }
  ASSERT_FALSE(loaded.load_saved_form(good + std::string(8, '\0')));
}

}  // namespace
}  // namespace zept::memory
