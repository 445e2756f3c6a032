/*
 * Tests semantic memories, each a key with a JSON value and an embedding kept as JSON text, and
 * the document and response caches. Memories are written through upsert_memory, then checked
 * through the typed lists or through raw SQL that shows the stored text. Raw SQL also plants
 * damaged rows and old times that upsert_memory could not write. The embedding text functions are
 * tested without a database, since they only turn floats into text and back.
 */
#include "storage/db/memory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/db/caches.hpp"
#include "support/storage_fixture.hpp"

namespace zept::storage::db::memory {
namespace {

using testing_support::StorageTest;

class MemoryTest : public StorageTest {
 protected:
  // The vector is fixed because these tests look only at keys and values. A failed ASSERT inside a
  // helper returns from the helper alone, so the calling test would carry on.
  void put(std::string_view key, const json::Value& value) {
    const float vector[] = {0.5F, 1.0F};
    auto stored = upsert_memory(db(), key, value, vector);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // Upper case sorts before lower case here, which is why "PROJECT:" leads the expected lists.
  std::string keys() { return cli("SELECT key FROM semantic_memory ORDER BY key;"); }
};

// Ids holding LIKE wildcards and letters of both cases: each scoped statement must take the id
// literally and fold only ASCII case in the key.
TEST_F(MemoryTest, ScopedCountsAndDeletesMatchIdsLiterally) {
  // One scoped deletion: the id, whether it names a project or an agent, how many rows must go,
  // and the keys left afterwards in the order keys() prints them.
  struct Case {
    std::string what;
    std::string id;
    bool by_project;
    std::uint64_t expected;
    std::string remaining;
  };
  // As a LIKE pattern "%" would match every key, yet only k-agent goes, through its agentId. For
  // "a_b" the keys with A_B and a_b go, but axb stays because the underscore is not a wildcard.
  // Project "p%" takes PROJECT:p%:note, project:P%:interaction:a_b:2 and k-project, so 3 rows.
  // Project "p_" takes none, although "_" as a wildcard would match project:pX:note.
  const std::vector<Case> cases = {
      {"agent %", "%", false, 1,
       "PROJECT:p%:note\nbroken\nglobal:interaction:A_B:1\nglobal:interaction:axb:1\n"
       "k-project\nproject:P%:interaction:a_b:2\nproject:p%x:note\nproject:pX:note\n"},
      {"agent a_b", "a_b", false, 2,
       "PROJECT:p%:note\nbroken\nglobal:interaction:axb:1\nk-agent\nk-project\n"
       "project:p%x:note\nproject:pX:note\n"},
      {"project p%", "p%", true, 3,
       "broken\nglobal:interaction:A_B:1\nglobal:interaction:axb:1\nk-agent\n"
       "project:p%x:note\nproject:pX:note\n"},
      {"project p_", "p_", true, 0,
       "PROJECT:p%:note\nbroken\nglobal:interaction:A_B:1\nglobal:interaction:axb:1\nk-agent\n"
       "k-project\nproject:P%:interaction:a_b:2\nproject:p%x:note\nproject:pX:note\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case removed some rows, so each one starts from an empty table and refills it.
    ASSERT_TRUE(delete_all_memories(db()));
    put("global:interaction:A_B:1", json::Value::object());
    put("global:interaction:axb:1", json::Value::object());
    put("project:P%:interaction:a_b:2", json::Value::object());
    put("PROJECT:p%:note", json::Value::object());
    put("project:pX:note", json::Value::object());
    put("project:p%x:note", json::Value::object());
    put("k-agent", json::Value{{"agentId", "%"}});
    // The projectId is what ties this row to "p%", as its key does not mention the project. The
    // numeric agentId must not match the agent id "%".
    put("k-project", json::Value{{"projectId", "p%"}, {"agentId", 5}});
    // A value that is not JSON must neither match nor make the statement fail.
    cli("INSERT INTO semantic_memory VALUES ('broken', 'not json', '[]', 'x', 'x');"
        "INSERT OR REPLACE INTO semantic_memory VALUES ('PROJECT:p%:note', '{\"projectId\":', "
        "'[]', 'x', 'x');");

    if (c.by_project) {
      // Counting comes first because the deletion removes the rows. Both must select the same
      // ones, so both are held to the same number.
      auto counted = count_project_memories(db(), c.id);
      ASSERT_TRUE(counted) << counted.error().display();
      EXPECT_EQ(*counted, c.expected);
      auto deleted = delete_project_memories(db(), c.id);
      ASSERT_TRUE(deleted) << deleted.error().display();
      EXPECT_EQ(*deleted, c.expected);
    } else {
      auto deleted = delete_agent_memories(db(), c.id);
      ASSERT_TRUE(deleted) << deleted.error().display();
      EXPECT_EQ(*deleted, c.expected);
    }
    EXPECT_EQ(keys(), c.remaining);
  }
}

TEST_F(MemoryTest, NonFiniteVectorsAreRefusedAndNothingIsWritten) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    // The bad number stands second, so a check of the first element alone would miss it. JSON has
    // no way to write NaN or infinity, so such a vector could not be stored as an array of
    // numbers.
    const float vector[] = {1.0F, bad};
    auto stored = upsert_memory(db(), "k", json::Value(1), vector);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind(), ErrorKind::Validation);
  }
  EXPECT_EQ(keys(), "");
}

TEST_F(MemoryTest, VectorsAndValuesRoundTripAndKeepTheFirstCreationTime) {
  const float first[] = {0.1F, -2.5F, 3.0F};
  // The object is given with z first and stored with a first. Floats are written with just enough
  // digits, so 0.1F becomes 0.1 and not the longer text of its double value.
  ASSERT_TRUE(upsert_memory(db(), "b", json::Value{{"z", 1}, {"a", 2}}, first));
  ASSERT_TRUE(upsert_memory(db(), "a", json::Value("x"), std::span<const float>()));
  EXPECT_EQ(cli("SELECT key, value_json, embedding_json FROM semantic_memory ORDER BY key;"),
            "a|\"x\"|[]\nb|{\"a\":2,\"z\":1}|[0.1,-2.5,3.0]\n");

  // A creation time no new write can have, so that a replaced one shows.
  cli("UPDATE semantic_memory SET created_at = '2020-01-02T03:04:05+00:00' WHERE key = 'b';");
  // The replacement differs in length as well as content, so three numbers must give way to one.
  const float second[] = {7.0F};
  ASSERT_TRUE(upsert_memory(db(), "b", json::Value(true), second));
  EXPECT_EQ(cli("SELECT created_at FROM semantic_memory WHERE key = 'b';"),
            "2020-01-02T03:04:05+00:00\n");

  // This list comes back as a, then b, the opposite of list_memories below, where the latest write
  // leads.
  auto embeddings = list_memory_embeddings(db());
  ASSERT_TRUE(embeddings) << embeddings.error().display();
  ASSERT_EQ(embeddings->size(), 2U);
  EXPECT_EQ((*embeddings)[0].key, "a");
  EXPECT_TRUE((*embeddings)[0].embedding.empty());
  EXPECT_EQ((*embeddings)[1].value, json::Value(true));
  EXPECT_EQ((*embeddings)[1].embedding, std::vector<float>{7.0F});

  auto listed = list_memories(db());
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].key, "b");  // written last
}

TEST(EmbeddingText, AnythingButAnArrayOfNumbersReadsEmpty) {
  // The text must follow the JSON number grammar, so a leading zero, a bare point and a plus sign
  // are refused, while spaces around tokens are fine. One bad element empties the whole result:
  // "[1,null]" gives no numbers, not {1}.
  const std::vector<std::pair<std::string, std::vector<float>>> cases = {
      {"[]", {}},
      {" [ 1 , 2.5 ] \n", {1.0F, 2.5F}},
      {"[-0.5,1e2,2E-1]", {-0.5F, 100.0F, 0.2F}},
      {"[1,null]", {}},
      {"[1,]", {}},
      {"[01]", {}},
      {"[1.]", {}},
      {"[.5]", {}},
      {"[+1]", {}},
      {"[nan]", {}},
      {"[\"1\"]", {}},
      {"[1] x", {}},
      {"[1", {}},
      {"{}", {}},
      {"not json", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode_embedding(text), expected) << text;
  }
  // Exact equality is intended. The text must carry enough digits for each float to come back bit
  // for bit, even 1/3, which has no exact decimal or binary form.
  const float vector[] = {0.1F, 1.0F / 3.0F, 1e-7F, 123456.78F};
  auto text = encode_embedding(vector);
  ASSERT_TRUE(text);
  EXPECT_EQ(decode_embedding(*text), std::vector<float>(std::begin(vector), std::end(vector)));
}

TEST_F(MemoryTest, CachesReturnTheStoredTextAndKeepTheFirstPathOrModel) {
  // A miss is a successful result holding nothing, so callers can tell it from a failed query.
  EXPECT_EQ(caches::get_document_cache(db(), "h").value(), std::nullopt);
  EXPECT_EQ(caches::get_response_cache(db(), "h").value(), std::nullopt);
  // The space after the colon matters: the text must come back as given, not parsed and written
  // again as {"v":1}.
  ASSERT_TRUE(caches::put_document_cache(db(), "h", "/a.txt", "{\"v\": 1}"));
  ASSERT_TRUE(caches::put_document_cache(db(), "h", "/b.txt", "{\"v\": 2}"));
  ASSERT_TRUE(caches::put_response_cache(db(), "h", "gpt-4o", "[1]"));
  ASSERT_TRUE(caches::put_response_cache(db(), "h", "o1", "[2]"));
  EXPECT_EQ(caches::get_document_cache(db(), "h").value(), "{\"v\": 2}");
  EXPECT_EQ(caches::get_response_cache(db(), "h").value(), "[2]");
  // The second put under "h" replaced the cached text, but the path and model id are still those
  // of the first.
  EXPECT_EQ(cli("SELECT file_path FROM document_cache; SELECT model_id FROM response_cache;"),
            "/a.txt\ngpt-4o\n");
}

}  // namespace
}  // namespace zept::storage::db::memory
