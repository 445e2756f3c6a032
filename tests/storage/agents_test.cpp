/*
 * Runs the agent, skill and tool storage functions against a live SQLite database and checks both
 * what they return and what lies in the columns. Small builders make valid records, the upserts
 * write them, and the result is read back through the getters or as raw SQL text. Where a test
 * needs a value that an upsert would not write, it plants the row with plain SQL and then reads it
 * through the normal getters. Tests on agents and skills depend on the fixture emptying those
 * tables first.
 */
#include "storage/db/agents.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "storage/db/seed.hpp"

namespace zept::storage::db {
namespace {

using zept::models::AgentRecord;
using zept::models::SkillRecord;
using zept::models::ToolInfo;
using zept::models::ToolSource;

// The parsed result is unwrapped unchecked, so pass only literals that are valid RFC 3339.
Timestamp at(const char* text) {
  return time::parse_rfc3339(text).value();
}

// Both times get the same fixed value. A test about creation or update time has to overwrite them,
// as the upsert test does.
AgentRecord agent(std::string id, std::string name, std::vector<std::string> skills = {}) {
  AgentRecord a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.version = "1.0.0";
  a.system_instructions = "Be helpful.";
  a.skills = std::move(skills);
  a.created_at = at("2024-01-01T00:00:00Z");
  a.updated_at = at("2024-01-01T00:00:00Z");
  return a;
}

SkillRecord skill(std::string id, std::string name) {
  SkillRecord s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.version = "1";
  s.instructions = "Do it well.";
  s.created_at = at("2024-01-01T00:00:00Z");
  s.updated_at = at("2024-01-01T00:00:00Z");
  return s;
}

// Starts from empty agent and skill tables; the built-in ones that every opening writes would
// only get in the way of exact listings.
class AgentsTable : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The tools table is not cleared here, so a test that counts tools must know what is already
    // in it.
    exec("DELETE FROM agent_skills; DELETE FROM agents; DELETE FROM skills;");
  }
};

TEST_F(AgentsTable, ListsByNameInByteOrderAndMissingKeysGiveNothing) {
  // The rows go in as beta, alpha, Alpha, the reverse of the expected listing, so insertion order
  // cannot pass for sorting. 'A' is 0x41 and 'a' is 0x61, so byte order separates two names that a
  // case-blind comparison would call equal.
  for (const auto& [id, name] : {std::pair{"b", "beta"}, {"a2", "alpha"}, {"a1", "Alpha"}}) {
    ASSERT_TRUE(agents::upsert_agent(db(), agent(id, name)));
    ASSERT_TRUE(agents::upsert_skill(db(), skill(id, name)));
  }
  EXPECT_EQ(joined(agents::list_agents(db()), &AgentRecord::name), "Alpha,alpha,beta,");
  EXPECT_EQ(joined(agents::list_skills(db()), &SkillRecord::name), "Alpha,alpha,beta,");

  // An unknown key is a successful result holding an empty optional, not an error. The call to
  // value() unwraps only the outer result.
  EXPECT_EQ(agents::get_agent(db(), "nope").value(), std::nullopt);
  EXPECT_EQ(agents::get_skill(db(), "nope").value(), std::nullopt);
  EXPECT_EQ(agents::get_tool(db(), "nope").value(), std::nullopt);
}

TEST_F(AgentsTable, UpsertKeepsCreationTimeAndReplacesEverythingElse) {
  // Fills the optional fields that the second record leaves unset, so a column the update forgot
  // to clear would show up in the comparison.
  auto first = agent("a", "First", {});
  first.description = "old";
  first.icon = "icon.png";
  first.role = "helper";
  first.package_path = "/pkg";
  first.tools = {"web_search"};
  ASSERT_TRUE(agents::upsert_agent(db(), first));

  auto second = agent("a", "Second", {});
  second.version = "2.0.0";
  second.created_at = at("2025-06-01T12:00:00Z");
  // 12:00:00.5 at +02:00 is 10:00:00.5 in UTC, which the raw column must show as
  // 10:00:00.500+00:00.
  second.updated_at = at("2025-06-01T12:00:00.5+02:00");
  second.knowledge_sources = {"docs", "quote \" and \\ slash"};
  ASSERT_TRUE(agents::upsert_agent(db(), second));

  auto stored = agents::get_agent(db(), "a").value().value();
  auto expected = second;
  expected.created_at = first.created_at;
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(column("SELECT knowledge_sources_json || ' ' || updated_at FROM agents"),
            R"(["docs","quote \" and \\ slash"] 2025-06-01T10:00:00.500+00:00)");

  auto skill_first = skill("s", "Skill");
  skill_first.description = "d";
  ASSERT_TRUE(agents::upsert_skill(db(), skill_first));
  auto skill_second = skill("s", "Skill 2");
  skill_second.created_at = at("2030-01-01T00:00:00Z");
  ASSERT_TRUE(agents::upsert_skill(db(), skill_second));
  auto stored_skill = agents::get_skill(db(), "s").value().value();
  skill_second.created_at = skill_first.created_at;
  EXPECT_EQ(stored_skill, skill_second);
}

TEST_F(AgentsTable, LinksFollowTheSkillListAndExistingSkillsOnly) {
  ASSERT_TRUE(agents::upsert_skill(db(), skill("s1", "One")));
  ASSERT_TRUE(agents::upsert_skill(db(), skill("s2", "Two")));
  auto links = [&] {
    return column("SELECT skill_id FROM agent_skills WHERE agent_id = 'a' ORDER BY skill_id");
  };

  // One id is unknown and one is repeated. The link table takes s1 and s2 once each, since its key
  // is the pair of agent and skill, while the record's own list keeps the four entries in their
  // order.
  ASSERT_TRUE(agents::upsert_agent(db(), agent("a", "A", {"s1", "missing", "s1", "s2"})));
  EXPECT_EQ(links(), "s1|s2");
  EXPECT_EQ(agents::get_agent(db(), "a").value()->skills,
            (std::vector<std::string>{"s1", "missing", "s1", "s2"}));

  // The links must follow the new list, so s1 has to be removed as well as s2 kept.
  ASSERT_TRUE(agents::upsert_agent(db(), agent("a", "A", {"s2"})));
  EXPECT_EQ(links(), "s2");

  ASSERT_TRUE(agents::upsert_agent(db(), agent("a", "A", {})));
  EXPECT_EQ(links(), "");
  EXPECT_EQ(column("SELECT skills_json FROM agents WHERE id = 'a'"), "[]");
}

TEST_F(AgentsTable, FailedUpsertLeavesAgentAndLinksAsTheyWere) {
  ASSERT_TRUE(agents::upsert_skill(db(), skill("s1", "One")));
  ASSERT_TRUE(agents::upsert_agent(db(), agent("a", "A", {"s1"})));
  // A trigger stands in for any failure after the agent row is written.
  exec(
      "CREATE TRIGGER refuse_links BEFORE INSERT ON agent_skills "
      "BEGIN SELECT RAISE(ABORT, 'links refused'); END;");
  // The new name is written before the trigger refuses the link. RAISE(ABORT) undoes only the
  // statement that fired it, so finding "A" and the s1 link afterwards shows that the whole upsert
  // was rolled back.
  auto failed = agents::upsert_agent(db(), agent("a", "Renamed", {"s1"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "storage error: links refused");
  EXPECT_EQ(column("SELECT name FROM agents"), "A");
  EXPECT_EQ(column("SELECT skill_id FROM agent_skills"), "s1");
}

TEST_F(AgentsTable, ToolUpsertReplacesEveryColumnButTheName) {
  ASSERT_TRUE(seed_builtin_tools(db()));  // the fifteen built-in tools, listed around "zeta"
  // The keys are given as b, a and stored as a, b, so the column text does not depend on the order
  // in which a schema was built.
  ToolInfo tool{"zeta", "first", json::Value{{"b", 1}, {"a", json::Value::array({2, 1})}},
                ToolSource::Native, true};
  ASSERT_TRUE(agents::upsert_tool(db(), tool));
  EXPECT_EQ(column("SELECT input_schema_json FROM tools WHERE name = 'zeta'"),
            R"({"a":[2,1],"b":1})");
  tool = ToolInfo{"zeta", "second", json::Value::object(), ToolSource::LocalMcp, false};
  ASSERT_TRUE(agents::upsert_tool(db(), tool));
  EXPECT_EQ(agents::get_tool(db(), "zeta").value(), tool);
  // The two columns are glued together: 'local_mcp' followed by 0 for false gives local_mcp0.
  EXPECT_EQ(column("SELECT source || enabled FROM tools WHERE name = 'zeta'"), "local_mcp0");

  const auto tools = agents::list_tools(db()).value();
  ASSERT_EQ(tools.size(), 16u);
  EXPECT_EQ(tools.front().name, "ask_user");
  EXPECT_EQ(tools.back().name, "zeta");
}

// Stored values that no writer of ours produces decode to fixed substitutes, never to errors.
struct ToolRowCase {
  // Spliced unquoted into the INSERT, so each case supplies its own SQL quotes and can hold text
  // that is not valid JSON.
  const char* values;  // source, input_schema_json, enabled
  ToolSource source;
  const char* schema;  // compact JSON of the decoded schema
  bool enabled;
};

class ToolRows : public DbTest, public ::testing::WithParamInterface<ToolRowCase> {};

TEST_P(ToolRows, DecodeWithSubstitutes) {
  exec(std::string("INSERT INTO tools (name, description, source, input_schema_json, enabled) "
                   "VALUES ('t', 'd', ") +
       GetParam().values + ")");
  auto tool = agents::get_tool(db(), "t").value().value();
  EXPECT_EQ(tool.source, GetParam().source);
  EXPECT_EQ(json::dump(tool.input_schema), GetParam().schema);
  EXPECT_EQ(tool.enabled, GetParam().enabled);
}

// The unknown source 'mcp' reads as Native. Enabled is false only for 0, so 5 and -1 are true.
// White space around a JSON value is accepted, but a truncated object or text after the value
// turns the whole schema into null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRows,
    ::testing::Values(ToolRowCase{"'mcp', '{}', 1", ToolSource::Native, "{}", true},
                      ToolRowCase{"'NATIVE', '[1]', 0", ToolSource::Native, "[1]", false},
                      ToolRowCase{"'remote_mcp', '{\"a\":', 5", ToolSource::RemoteMcp, "null",
                                  true},
                      ToolRowCase{"'local_mcp', ' 42 \n', -1", ToolSource::LocalMcp, "42", true},
                      ToolRowCase{"'native', '{} x', 1", ToolSource::Native, "null", true}));

TEST_F(AgentsTable, MalformedListColumnsReadAsEmptyEachOnItsOwn) {
  exec(
      "INSERT INTO agents (id, name, version, skills_json, tools_json, knowledge_sources_json, "
      "model_preferences_json, created_at, updated_at) VALUES ('a', 'A', '1', '[\"s\"]', "
      "'{\"x\":1}', 'null', '[\"ok\", 3]', '2024-05-06 07:08:09', 'garbage')");
  // Taken before the read, because 'garbage' as an update time is replaced by the current time
  // during decoding.
  const auto before = time::now();
  auto a = agents::get_agent(db(), "a").value().value();
  EXPECT_EQ(a.skills, std::vector<std::string>{"s"});
  EXPECT_TRUE(a.tools.empty());
  EXPECT_TRUE(a.knowledge_sources.empty());
  // One element that is not a string empties the whole list: "ok" is dropped along with 3.
  EXPECT_TRUE(a.model_preferences.empty());
  EXPECT_TRUE(a.output_formats.empty());  // the column default '[]'
  EXPECT_EQ(time::format_db(a.created_at), "2024-05-06T07:08:09+00:00");
  EXPECT_GE(a.updated_at, before);
}

TEST_F(AgentsTable, AnUnreadableRowFailsTheWholeList) {
  ASSERT_TRUE(agents::upsert_agent(db(), agent("a", "A")));
  // x'31' holds the byte of the character 1, but as a blob, and SQLite does not convert blobs in
  // TEXT columns. The wrong storage type is an error even though the bytes are readable, and the
  // good row 'a' does not save the listing.
  exec(
      "INSERT INTO agents (id, name, version, created_at, updated_at) "
      "VALUES ('b', 'B', x'31', 't', 't')");
  auto listed = agents::list_agents(db());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), ErrorKind::Storage);
  EXPECT_NE(listed.error().text().find("version"), std::string::npos) << listed.error().text();

  // The version is repaired and the fault moves to tools_json. Its bytes spell [], yet as a blob
  // they fail the row, unlike malformed text, which reads as an empty list.
  exec("UPDATE agents SET version = '1', tools_json = x'5b5d' WHERE id = 'b'");
  EXPECT_FALSE(agents::get_agent(db(), "b"));
  exec(
      "INSERT INTO skills (id, name, version, instructions, created_at, updated_at) "
      "VALUES ('s', 'S', '1', x'00', 't', 't')");
  EXPECT_FALSE(agents::list_skills(db()));
}

}  // namespace
}  // namespace zept::storage::db
