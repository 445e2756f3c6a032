/*
 * Exercises the storage of MCP server records through the typed functions and, alongside them,
 * through raw SQL sent with cli(). The typed side shows what callers get back, while the SQL side
 * shows the exact column text and plants values the typed writer would not produce. Records come
 * from make_server and go in through upsert_mcp_server, so a repeated id updates its row. Times
 * are plain strings here and are never parsed, which lets the tests use short markers such as
 * "first".
 */
#include "storage/db/mcp.hpp"

#include <gtest/gtest.h>

#include "support/storage_fixture.hpp"

namespace zept::storage::db::mcp {
namespace {

using testing_support::StorageTest;

zept::models::McpServerConfig make_server(std::string id, std::string name, bool enabled,
                                          bool auto_start, std::string created) {
  zept::models::McpServerConfig config;
  config.id = std::move(id);
  config.name = std::move(name);
  config.command = "server-bin";
  config.enabled = enabled;
  config.auto_start = auto_start;
  // Copied here and moved on the next line; swapping the two would read a moved-from string. Both
  // times start equal, so a later save shows which one changed.
  config.created_at = created;
  config.updated_at = std::move(created);
  return config;
}

class McpTest : public StorageTest {};

TEST_F(McpTest, AutoStartSelectsEnabledAutoStartServersInCreationOrder) {
  // Rows go in as c, a, b, d, while their times order them d, a, b, c. The times compare as text,
  // so "2024-00" sorts first although no such month exists.
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("c", "third", true, true, "2024-03")));
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("a", "first", true, true, "2024-01")));
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("b", "off", false, true, "2024-02")));
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("d", "manual", true, false, "2024-00")));
  auto ids = [](const std::vector<zept::models::McpServerConfig>& servers) {
    std::string out;
    for (const auto& s : servers)
      out += s.id;
    return out;
  };
  // b drops out for being disabled and d for not starting by itself, which leaves a before c.
  EXPECT_EQ(ids(list_auto_start_mcp_servers(db()).value()), "ac");
  EXPECT_EQ(ids(list_mcp_servers(db()).value()), "dabc");
}

TEST_F(McpTest, ArgsAndHeadersKeepAbsentApartFromEmptyAndBadTextReadsAbsent) {
  auto empty = make_server("e", "empty", true, true, "t");
  // An engaged optional holding an empty list, as opposed to no list at all.
  empty.args = std::vector<std::string>{};
  empty.headers = std::map<std::string, std::string>{};
  ASSERT_TRUE(upsert_mcp_server(db(), empty));
  auto full = make_server("f", "full", true, true, "t");
  full.transport = zept::models::McpTransport::Sse;
  full.args = std::vector<std::string>{"--port", "1"};
  full.headers = std::map<std::string, std::string>{{"X-B", "2"}, {"A", "1"}};
  ASSERT_TRUE(upsert_mcp_server(db(), full));
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("n", "none", true, true, "t")));
  // quote() prints SQL NULL as a bare NULL and text in single quotes, so absent and '[]' cannot be
  // confused. Header "A" precedes "X-B" because std::map sorts its keys.
  EXPECT_EQ(cli("SELECT id, transport, quote(args), quote(headers) FROM mcp_servers ORDER BY id;"),
            "e|stdio|'[]'|'{}'\nf|sse|'[\"--port\",\"1\"]'|'{\"A\":\"1\",\"X-B\":\"2\"}'\n"
            "n|stdio|NULL|NULL\n");
  EXPECT_EQ(get_mcp_server(db(), "e").value()->args, std::vector<std::string>{});
  EXPECT_EQ(get_mcp_server(db(), "n").value()->headers, std::nullopt);
  EXPECT_EQ(json::to_json_text(*get_mcp_server(db(), "f").value()), json::to_json_text(full));

  // One number among the strings makes the whole column read as absent; the valid "a" is not kept.
  // The row itself still loads.
  cli("UPDATE mcp_servers SET args = '[\"a\", 1]', headers = '{\"A\": 2}', "
      "created_at = 'not a time' WHERE id = 'f';");
  auto read = get_mcp_server(db(), "f").value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, std::nullopt);
  EXPECT_EQ(read->headers, std::nullopt);
  EXPECT_EQ(read->created_at, "not a time");
}

TEST_F(McpTest, SavingAgainKeepsCreationAndNamesStayUnique) {
  ASSERT_TRUE(upsert_mcp_server(db(), make_server("a", "one", true, true, "first")));
  auto again = make_server("a", "renamed", false, false, "second");
  ASSERT_TRUE(upsert_mcp_server(db(), again));
  // The second save replaces the name, flags and update time, but created_at keeps "first".
  EXPECT_EQ(cli("SELECT name, enabled, auto_start, created_at, updated_at FROM mcp_servers;"),
            "renamed|0|0|first|second\n");
  // The upsert resolves a clash on id only. A new id with a taken name is an error.
  auto clash = upsert_mcp_server(db(), make_server("b", "renamed", true, true, "x"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(), "storage error: UNIQUE constraint failed: mcp_servers.name");

  ASSERT_TRUE(set_mcp_server_enabled(db(), "a", true));
  // The call stamps its own time, so the test can only check that "second" is gone.
  EXPECT_EQ(cli("SELECT enabled, updated_at != 'second' FROM mcp_servers;"), "1|1\n");
  auto missing = set_mcp_server_enabled(db(), "zz", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: MCP server zz not found");
  ASSERT_TRUE(delete_mcp_server(db(), "a"));
  // Deleting a missing row succeeds, whereas enabling one is a "not found" error.
  ASSERT_TRUE(delete_mcp_server(db(), "a"));
  EXPECT_FALSE(get_mcp_server(db(), "a").value());
}

}  // namespace
}  // namespace zept::storage::db::mcp
