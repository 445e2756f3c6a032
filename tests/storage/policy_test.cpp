/*
 * Tests settings, user feedback and tool permissions, three independent tables that share the same
 * database fixture. The tests write through the typed functions and read the stored text with
 * column(), or plant odd rows with exec() and read them through the typed functions. Refused input
 * must fail with a Validation error and leave the table unchanged, while a row SQLite itself
 * rejects gives a Storage error.
 */
#include "storage/db/policy.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace zept::storage::db {
namespace {

using zept::models::FeedbackRecord;
using zept::models::PermissionLevel;
using zept::models::PermissionRecord;

class PolicyTables : public DbTest {};

TEST_F(PolicyTables, SettingsRoundTripAsCompactSortedJson) {
  EXPECT_EQ(policy::get_setting(db(), "workspace_directory").value(), std::nullopt);
  // Keys are given as b, a and stored as a, b without spaces, so equal settings give equal text.
  const json::Value value{{"b", 1.5}, {"a", json::Value::array({"x", nullptr})}};
  ASSERT_TRUE(policy::set_setting(db(), "k", value));
  EXPECT_EQ(column("SELECT value_json FROM settings WHERE key = 'k'"),
            R"({"a":["x",null],"b":1.5})");
  EXPECT_EQ(policy::get_setting(db(), "k").value(), value);

  // A setting may change its type: an object gives way to a bare true under the same key.
  ASSERT_TRUE(policy::set_setting(db(), "k", json::Value(true)));
  EXPECT_EQ(column("SELECT value_json FROM settings WHERE key = 'k'"), "true");
  ASSERT_TRUE(policy::set_setting(db(), "path", json::Value("/home/u")));
  // A string is stored as JSON too, so its quotes are part of the column text.
  EXPECT_EQ(column("SELECT value_json FROM settings WHERE key = 'path'"), R"("/home/u")");

  ASSERT_TRUE(policy::delete_setting(db(), "k"));
  EXPECT_TRUE(policy::delete_setting(db(), "never-there"));
  EXPECT_EQ(column("SELECT key FROM settings"), "path");
}

TEST_F(PolicyTables, StoredSettingThatIsNotJsonFailsItsReadAndStays) {
  // The first value is cut off in the middle of an object. The second has spaces around it, which
  // JSON allows, so it must still read as 1.
  exec("INSERT INTO settings (key, value_json) VALUES ('bad', '{\"a\":'), ('ok', ' 1 ')");
  auto bad = policy::get_setting(db(), "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Validation);
  // The failed read neither removes nor rewrites the row, so its text remains available.
  EXPECT_EQ(column("SELECT value_json FROM settings WHERE key = 'bad'"), "{\"a\":");
  EXPECT_EQ(policy::get_setting(db(), "ok").value(), json::Value(1));
}

TEST_F(PolicyTables, CredentialsNeverEnterTheSettings) {
  // The key prefix decides the refusal. The error text must not repeat the value either, or the
  // secret would leave through the message.
  auto refused = policy::set_setting(db(), "sec:cred:openai", json::Value("sk-secret"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(refused.error().display().find("sk-secret"), std::string::npos);
  EXPECT_EQ(column("SELECT count(*) FROM settings"), "0");
}

// An empty rating means that none was given, which is different from a rating of 0.
FeedbackRecord feedback(std::string id, const char* created, std::optional<std::uint8_t> rating) {
  return FeedbackRecord{std::move(id), rating,       "bug",
                        "It broke",    std::nullopt, time::parse_rfc3339(created).value()};
}

TEST_F(PolicyTables, FeedbackListsNewestFirstWithinTheLimit) {
  // Inserted as old, new, mid, so neither insertion order nor its reverse passes for newest first.
  ASSERT_TRUE(policy::insert_feedback(db(), feedback("old", "2024-01-01T00:00:00Z", 5)));
  ASSERT_TRUE(policy::insert_feedback(db(), feedback("new", "2024-03-01T00:00:00Z", {})));
  ASSERT_TRUE(policy::insert_feedback(db(), feedback("mid", "2024-02-01T00:00:00Z", 0)));

  struct Case {
    std::int64_t limit;
    const char* ids;
  };
  // A limit of 0 returns nothing. A negative limit means no limit, as it does in SQLite, so -1
  // returns all three.
  for (const auto& [limit, ids] :
       {Case{50, "new,mid,old,"}, Case{2, "new,mid,"}, Case{0, ""}, Case{-1, "new,mid,old,"}}) {
    EXPECT_EQ(joined(policy::list_feedback(db(), limit), &FeedbackRecord::id), ids) << limit;
  }
  const auto all = policy::list_feedback(db(), -1).value();
  EXPECT_EQ(json::to_json_text(all[0]),
            json::to_json_text(feedback("new", "2024-03-01T00:00:00Z", {})));
  // The entry rated 0 must come back as 0, not as absent.
  EXPECT_EQ(all[1].rating, std::optional<std::uint8_t>(0));
  EXPECT_EQ(column("SELECT coalesce(rating, 'NULL') || coalesce(contact, 'NULL') || created_at "
                   "FROM user_feedback WHERE id = 'new'"),
            "NULLNULL2024-03-01T00:00:00+00:00");

  // Feedback is only ever inserted. A repeated id fails and the first row keeps its time, where an
  // upsert would have overwritten it.
  auto duplicate = policy::insert_feedback(db(), feedback("old", "2025-01-01T00:00:00Z", 1));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(column("SELECT created_at FROM user_feedback WHERE id = 'old'"),
            "2024-01-01T00:00:00+00:00");
}

TEST_F(PolicyTables, FeedbackRatingsOutOfRangeReadAsAbsent) {
  struct Case {
    const char* stored;
    std::optional<std::uint8_t> read;
    bool fails;
  };
  // 255 is the largest rating the type can hold. Cut down to eight bits, 300 would read as 44 and
  // -1 as 255, so both read as absent instead. A fraction is not an integer at all and fails the
  // list.
  for (const auto& [stored, read, fails] :
       {Case{"255", 255, false}, Case{"300", {}, false}, Case{"-1", {}, false},
        Case{"NULL", {}, false}, Case{"4.5", {}, true}}) {
    // Every round reuses the id 'f', so the previous row has to go first.
    exec("DELETE FROM user_feedback");
    exec(std::string("INSERT INTO user_feedback VALUES ('f', ") + stored +
         ", 'c', 'm', NULL, '2024-01-01T00:00:00Z')");
    auto listed = policy::list_feedback(db(), 10);
    // An error makes !listed true, so one comparison covers the cases that must fail and those
    // that must not.
    ASSERT_EQ(!listed, fails) << stored;
    if (!fails) {
      EXPECT_EQ(listed->at(0).rating, read) << stored;
    }
  }
}

TEST_F(PolicyTables, PermissionsUpsertAndListByToolName) {
  ASSERT_TRUE(policy::upsert_permission(db(), "web_search", PermissionLevel::Network, "confirm"));
  ASSERT_TRUE(policy::upsert_permission(db(), "Zeta", PermissionLevel::Read, "allow"));
  ASSERT_TRUE(policy::upsert_permission(db(), "alpha", PermissionLevel::Write, "deny"));
  // A second write for the same tool replaces both level and decision, and "Deny" is stored in
  // lower case.
  ASSERT_TRUE(policy::upsert_permission(db(), "web_search", PermissionLevel::Execute, "Deny"));
  EXPECT_EQ(policy::list_permissions(db()).value(),
            (std::vector<PermissionRecord>{{"Zeta", PermissionLevel::Read, "allow"},
                                           {"alpha", PermissionLevel::Write, "deny"},
                                           {"web_search", PermissionLevel::Execute, "deny"}}));
  EXPECT_EQ(column("SELECT level FROM permissions WHERE tool_name = 'web_search'"), "execute");
}

TEST_F(PolicyTables, UnknownDecisionsAreRefused) {
  // Case is forgiven but surrounding space is not, so "allow " is as unknown as "maybe". Both
  // writing functions apply the same check.
  for (const char* decision : {"maybe", "", "allow ", "yes"}) {
    auto refused = policy::upsert_permission(db(), "t", PermissionLevel::Read, decision);
    ASSERT_FALSE(refused) << decision;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
    EXPECT_FALSE(policy::insert_permission_if_missing(db(), "t", PermissionLevel::Read, decision));
  }
  EXPECT_EQ(column("SELECT count(*) FROM permissions"), "0");
}

TEST_F(PolicyTables, InsertIfMissingNeverTouchesTheUsersDecision) {
  ASSERT_TRUE(policy::upsert_permission(db(), "shell_execute", PermissionLevel::Execute, "allow"));
  // The result tells whether a row was added. Here it is false, and the default "confirm" does not
  // displace the stored "allow".
  EXPECT_EQ(policy::insert_permission_if_missing(db(), "shell_execute", PermissionLevel::Execute,
                                                 "confirm")
                .value(),
            false);
  EXPECT_EQ(
      policy::insert_permission_if_missing(db(), "web_fetch", PermissionLevel::Network, "confirm")
          .value(),
      true);
  EXPECT_EQ(policy::list_permissions(db()).value(),
            (std::vector<PermissionRecord>{{"shell_execute", PermissionLevel::Execute, "allow"},
                                           {"web_fetch", PermissionLevel::Network, "confirm"}}));
}

TEST_F(PolicyTables, StoredLevelsReadExactlyAndUnknownOnesAsTheMostRestrictive) {
  // Raw SQL gets past the checks of the writing functions, so these rows hold levels and decisions
  // that those would refuse.
  exec(
      "INSERT INTO permissions VALUES ('a', 'read', 'Allow'), ('b', 'network', 'x'), "
      "('c', 'READ', 'deny'), ('d', 'admin', 'deny'), ('e', '', 'deny')");
  const auto listed = policy::list_permissions(db()).value();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].level, PermissionLevel::Read);
  EXPECT_EQ(listed[0].decision, "Allow");  // stored text comes back unchanged
  EXPECT_EQ(listed[1].level, PermissionLevel::Network);
  // Levels are compared exactly, so "READ" is as unknown as "admin" or empty text, and all three
  // fall back to ExternalAction.
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(listed[i].level, PermissionLevel::ExternalAction) << listed[i].tool_name;
  }
  // A blob is not text, so unlike an unknown word it has no fallback and the whole list fails.
  exec("INSERT INTO permissions VALUES ('f', x'00', 'deny')");
  EXPECT_FALSE(policy::list_permissions(db()));
}

}  // namespace
}  // namespace zept::storage::db
