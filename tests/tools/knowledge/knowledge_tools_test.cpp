// The knowledge tools on a real database: argument rules, what is stored, what is found.

#include "tools/knowledge/knowledge_tools.hpp"

#include <gtest/gtest.h>

#include "memory/store.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/migrations.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::tools::knowledge {
namespace {

// Each test gets its own folder, migrated database, store and registry, so rows left by one test
// can't change the counts or stored texts that another expects.
class KnowledgeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::db::Database::connect(m_dir.file("zept.db"));
    ASSERT_TRUE(opened);
    // An ASSERT that fails in SetUp keeps the test body from running, so the tests can use m_db
    // and m_store without checking them.
    m_db = std::move(*opened);
    ASSERT_TRUE(storage::db::migrations::run_migrations(*m_db));
    m_store =
        std::make_shared<zept::memory::MemoryStore>(m_db, *zept::memory::HashEmbedder::make(64));
    register_knowledge_tools(m_registry, m_store);
  }

  // Goes through the registry, so finding the tool by name is tested together with the tool. The
  // parse result is dereferenced unchecked: arguments must be valid JSON text.
  Result<json::Value> call(std::string_view tool, const char* arguments) {
    return m_registry.execute(tool, *json::parse_text(arguments), ToolContext{});
  }

  // Reads the row with the sqlite3 program and not through m_store, so a value that the store
  // would both write and read back wrongly still shows. The key is pasted into the SQL text and
  // must not contain a single quote. With no matching row the output is empty; otherwise it is the
  // value and a newline.
  std::string stored(const std::string& key) {
    return testing_support::run_sqlite3(
               m_db->path(), "SELECT value_json FROM semantic_memory WHERE key = '" + key + "';\n")
        .output;
  }

  // Declared first and so destroyed last: the folder outlives the database, store and registry
  // that work on a file in it.
  testing_support::TempDir m_dir;
  storage::db::DatabasePtr m_db;
  zept::memory::MemoryStorePtr m_store;
  ToolRegistry m_registry;
};

TEST_F(KnowledgeTools, NamesSchemasAndOrder) {
  ASSERT_EQ(m_registry.size(), 2u);
  const auto store = m_registry.get("knowledge_store");
  // The dotted spelling must find the same tool that the search test calls as knowledge_search.
  const auto search = m_registry.get("knowledge.search");
  ASSERT_TRUE(store && search);
  // The schemas are compared as exact text, key order included. The raw strings need the delimiter
  // j because the text itself contains a closing bracket followed by a quote, which would end a
  // plain raw string.
  EXPECT_EQ(
      json::dump(store->parameters()),
      R"j({"properties":{"key":{"description":"Unique key or topic identifier for this knowled)j"
      R"j(ge item (e.g. 'user_preference_editor', 'project_setup_guidelines', 'client_note_acm)j"
      R"j(e')","type":"string"},"tags":{"description":"Optional list of tags or keywords for o)j"
      R"j(rganization","items":{"type":"string"},"type":"array"},"value":{"description":"The d)j"
      R"j(etailed factual information, note, or instructions to remember","type":"string"}},"r)j"
      R"j(equired":["key","value"],"type":"object"})j");
  EXPECT_EQ(
      json::dump(search->parameters()),
      R"j({"properties":{"limit":{"description":"Maximum number of memory entries to return (d)j"
      R"j(efault: 5, max: 20)","type":"integer"},"minScore":{"description":"Minimum similarity)j"
      R"j( score threshold between 0.0 and 1.0 (default: 0.25)","type":"number"},"query":{"des)j"
      R"j(cription":"Natural language query describing what information to search for in memor)j"
      R"j(y","type":"string"}},"required":["query"],"type":"object"})j");
  EXPECT_TRUE(store->source().is_builtin());
}

TEST_F(KnowledgeTools, StoreArguments) {
  struct Case {
    const char* arguments;
    std::string answer_or_error;
    std::string stored_value;  // value_json of key "k"
  };
  // A key of the wrong type is reported like an absent one, while a null value counts as given.
  // Tags change the stored form only if a string is left among them: ["office", 3] keeps "office"
  // and wraps the value in content and tags, but "office" outside an array, or [1, false], leaves
  // the value bare.
  const Case cases[] = {
      {R"({"value": "v"})", "validation error: Missing 'key' argument", ""},
      {R"({})", "validation error: Missing 'key' argument", ""},
      {R"({"key": 5, "value": "v"})", "validation error: Missing 'key' argument", ""},
      {R"({"key": "k"})", "validation error: Missing 'value' argument", ""},
      {R"({"key": "k", "value": {"city": "Hanoi"}, "tags": ["office", 3]})",
       R"({"key":"k","message":"Successfully stored knowledge for key 'k'","stored":true})",
       R"({"content":{"city":"Hanoi"},"tags":["office"]})"},
      {R"({"key": "k", "value": "v", "tags": "office"})",
       R"({"key":"k","message":"Successfully stored knowledge for key 'k'","stored":true})",
       R"("v")"},
      {R"({"key": "k", "value": null, "tags": [1, false]})",
       R"({"key":"k","message":"Successfully stored knowledge for key 'k'","stored":true})",
       "null"},
  };
  for (const auto& c : cases) {
    // Without this a refused case could find the row of an earlier one, since the accepted cases
    // all use the key "k".
    testing_support::run_sqlite3(m_db->path(), "DELETE FROM semantic_memory;\n");
    const auto result = call("knowledge_store", c.arguments);
    EXPECT_EQ(result ? json::dump(*result) : result.error().display(), c.answer_or_error)
        << c.arguments;
    // sqlite3 ends a row with a newline, so one is added to an expected value but not to the empty
    // text that means no row.
    EXPECT_EQ(stored("k"), c.stored_value.empty() ? "" : c.stored_value + "\n") << c.arguments;
  }
}

TEST_F(KnowledgeTools, SearchArguments) {
  // 25 facts are more than the largest limit of 20, so a limit of 50 that was not held down would
  // show as a higher count.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(
        m_store->store("fact-" + std::to_string(100 + i), "shared words " + std::to_string(i)));
  }
  // Its text equals the query, so it would rank among the best hits if keys of this form were not
  // left out of the search.
  ASSERT_TRUE(m_store->store("project:p1:fact", "shared words"));
  struct Case {
    const char* arguments;
    std::size_t count;
  };
  // A limit of 50 is lowered to 20, while 2.5, -1 and "3" fall back to the default of 5. Zero is a
  // real limit and gives no hits. The query "?!" finds nothing at the default threshold but fills
  // the limit once minScore is 0.
  const Case cases[] = {
      {R"({"query": "shared words"})", 5},
      {R"({"query": "shared words", "limit": 50})", 20},
      {R"({"query": "shared words", "limit": 2.5})", 5},
      {R"({"query": "shared words", "limit": -1})", 5},
      {R"({"query": "shared words", "limit": "3"})", 5},
      {R"({"query": "shared words", "limit": 3})", 3},
      {R"({"query": "shared words", "limit": 0})", 0},
      {R"({"query": "?!", "limit": 20})", 0},
      {R"({"query": "?!", "limit": 20, "minScore": 0})", 20},
      {R"({"query": "shared words", "limit": 20, "minScore": 2})", 0},
  };
  for (const auto& c : cases) {
    const auto result = call("knowledge_search", c.arguments);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["count"], c.count) << c.arguments;
    EXPECT_EQ((*result)["results"].size(), c.count) << c.arguments;
    for (const auto& hit : (*result)["results"]) {
      EXPECT_NE(hit["key"], "project:p1:fact");
    }
  }
  const auto none = call("knowledge_search", R"({"query": "q", "limit": 0})");
  EXPECT_EQ(json::dump(*none), R"({"count":0,"query":"q","results":[]})");
  const auto missing = call("knowledge_search", R"({"limit": 3})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "validation error: Missing 'query' argument");
  // Scores are rounded to three places.
  const auto one = call("knowledge_search", R"({"query": "shared words 3", "limit": 1})");
  ASSERT_TRUE(one);
  // Rounding a value that already has three places changes nothing, so exact equality is right
  // here: 0.817 stays 0.817, but 0.8167 would become 0.817 and fail.
  const double score = (*one)["results"][0]["score"].get<double>();
  EXPECT_EQ(score, std::round(score * 1000) / 1000);
  // The query is the exact text stored for i = 3, whose key is 100 + 3.
  EXPECT_EQ((*one)["results"][0]["key"], "fact-103");
}

}  // namespace
}  // namespace zept::tools::knowledge
