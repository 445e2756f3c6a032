/*
 * Checks the agent, skill and link rows that opening a database leaves behind, and which edits to
 * them outlive the next opening. Each test works in its own TempHome and reads the result back
 * through the sqlite3 command line, through the agents functions, or both steps in turn. Seeding
 * runs as part of opening, so the last two tests change rows between two calls of open_once. They
 * show the two policies side by side: an edited agent is put back to its built-in state, while an
 * edited skill keeps its text and is only inserted again when its row is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/time.hpp"
#include "seeding/seeding_support.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::storage::db {
namespace {

using testing_support::run_sqlite3;
using testing_support::TempHome;

TEST(SeedAgentsTest, FreshDatabaseHoldsTheBuiltInSkillsAgentsAndLinks) {
  TempHome home;
  open_once(home.database_path());
  const auto db = home.database_path();

  // The subquery sorts by rowid before the ids are joined, so the expected text pins the order of
  // insertion as well as the ids.
  EXPECT_EQ(query(db, "SELECT group_concat(id, ',') FROM (SELECT id FROM skills ORDER BY rowid);"),
            "document-summary,json-inspect,spreadsheet-analysis,writing-editor,"
            "research-synthesis\n");
  EXPECT_EQ(query(db, "SELECT group_concat(id, ',') FROM (SELECT id FROM agents ORDER BY rowid);"),
            "assistant-agent,accounting-agent,content-agent,data-analyst-agent,research-agent\n");
  // Sorted by both ids, so the order in which links were inserted does not matter here. Four of
  // the nine pairs name document-summary, the number the last test expects back.
  EXPECT_EQ(query(db,
                  "SELECT group_concat(agent_id || ':' || skill_id, ',') FROM (SELECT * FROM "
                  "agent_skills ORDER BY agent_id, skill_id);"),
            "accounting-agent:document-summary,accounting-agent:spreadsheet-analysis,"
            "assistant-agent:document-summary,content-agent:document-summary,"
            "content-agent:writing-editor,data-analyst-agent:json-inspect,"
            "data-analyst-agent:spreadsheet-analysis,research-agent:document-summary,"
            "research-agent:research-synthesis\n");
  // Empty lists are stored as empty JSON arrays, absent texts as NULL.
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM agents WHERE knowledge_sources_json = '[]' AND "
                  "output_formats_json = '[]' AND package_path IS NULL AND version = '1.0.0';"),
            "5\n");
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM skills WHERE package_path IS NULL AND "
                  "version = '1.0.0';"),
            "5\n");
}

TEST(SeedAgentsTest, RecordsCarryTheirListsAndTexts) {
  TempHome home;
  auto database = open_database(home.database_path());
  ASSERT_TRUE(database.has_value());

  // Two layers are unwrapped: the result of the call and the record inside it. Both must hold a
  // value before the double dereference below.
  const auto accounting = agents::get_agent(**database, "accounting-agent");
  ASSERT_TRUE(accounting.has_value() && accounting->has_value());
  const auto& agent = **accounting;
  EXPECT_EQ(agent.name, "Accounting Assistant");
  EXPECT_EQ(agent.role, "accounting");
  EXPECT_EQ(agent.icon, "mdi:calculator-variant-outline");
  // The list keeps its own order, with spreadsheet-analysis first, unlike the sorted link rows of
  // the test above.
  EXPECT_EQ(agent.skills, (std::vector<std::string>{"spreadsheet-analysis", "document-summary"}));
  EXPECT_EQ(agent.tools, agent.permissions);
  EXPECT_EQ(agent.model_preferences,
            (std::vector<std::string>{"anthropic-claude_3_5_sonnet_20241022", "openai-gpt_4o_mini",
                                      "google-gemini_2_0_flash", "ollama-llama3_2_latest"}));
  EXPECT_TRUE(agent.system_instructions.starts_with(
      "You are an expert accounting assistant running locally on the user's machine."));

  const auto skill = agents::get_skill(**database, "document-summary");
  ASSERT_TRUE(skill.has_value() && skill->has_value());
  EXPECT_EQ((*skill)->instructions,
            "When summarizing documents, extract key points and cite sources.");
}

TEST(SeedAgentsTest, EditedAgentIsRestoredAndKeepsItsCreationTime) {
  TempHome home;
  const auto db = home.database_path();
  open_once(db);
  // An agent's skills are held twice, in skills_json and in agent_skills, so both are emptied. The
  // old time stamps make it visible which of the two the next opening replaces.
  run_sqlite3(db,
              "UPDATE agents SET name = 'Mine', system_instructions = 'custom', "
              "skills_json = '[]', created_at = '2020-01-02T03:04:05+00:00', "
              "updated_at = '2020-01-02T03:04:05+00:00' WHERE id = 'content-agent';\n"
              "DELETE FROM agent_skills WHERE agent_id = 'content-agent';\n");

  const auto before = time::now();
  open_once(db);

  EXPECT_EQ(query(db, "SELECT name, created_at FROM agents WHERE id = 'content-agent';"),
            "Content Editor|2020-01-02T03:04:05+00:00\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM agent_skills WHERE agent_id = 'content-agent';"),
            "2\n");
  auto updated_text = query(db, "SELECT updated_at FROM agents WHERE id = 'content-agent';");
  updated_text.pop_back();  // the line feed
  const auto updated = time::parse_rfc3339(updated_text);
  ASSERT_TRUE(updated.has_value());
  // The second of slack admits a stored time that lost its fraction: with before at 10.9 s and 10
  // s stored, 11 >= 10.9 holds. The 2020 value would still fail.
  EXPECT_GE(*updated + std::chrono::seconds(1), before);
}

TEST(SeedAgentsTest, EditedSkillStaysAndDeletedSkillComesBackWithItsLinks) {
  TempHome home;
  const auto db = home.database_path();
  open_once(db);
  run_sqlite3(db,
              "PRAGMA foreign_keys = ON;\n"
              "UPDATE skills SET instructions = 'my own words' WHERE id = 'json-inspect';\n"
              "DELETE FROM skills WHERE id = 'document-summary';\n");
  // Confirms that the links went with the skill; otherwise the count of 4 at the end would not
  // show that seeding put them back.
  ASSERT_EQ(query(db, "SELECT count(*) FROM agent_skills WHERE skill_id = 'document-summary';"),
            "0\n");

  open_once(db);

  EXPECT_EQ(query(db, "SELECT instructions FROM skills WHERE id = 'json-inspect';"),
            "my own words\n");
  EXPECT_EQ(query(db, "SELECT name FROM skills WHERE id = 'document-summary';"),
            "Document Summary\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM agent_skills WHERE skill_id = 'document-summary';"),
            "4\n");
}

}  // namespace
}  // namespace zept::storage::db
