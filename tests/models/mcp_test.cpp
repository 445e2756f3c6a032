/*
 * Checks the JSON forms of the MCP records: server settings and state, connection requests and
 * results, marketplace extensions, and JSON-RPC requests and responses. Reading tests start from
 * text and compare the record or the exact fault; writing tests compare the whole text, so member
 * order and null handling count. The spelling of keys belongs to each record: settings, state and
 * extensions use camelCase, connection requests and results snake_case. A refused response can
 * still carry the id it answered, which the last group of cases checks.
 */
#include "models/mcp.hpp"

#include <gtest/gtest.h>

#include "support/read_cases.hpp"

namespace zept::models {
namespace {

using json::read_text;
using testing_support::ReadCase;

// Written without blanks and in the order in which the record writes its members, because the
// round trip compares the output with this very text.
constexpr std::string_view k_config =
    R"({"id":"s1","name":"files","transport":"stdio","command":"npx","args":[],)"
    R"("url":null,"headers":null,"enabled":true,"autoStart":false,)"
    R"("createdAt":"yesterday","updatedAt":"2024-01-01 10:00:00"})";

TEST(McpServerConfigJson, RoundTripsWithTimesAsPlainTextAndEmptyArgsKept) {
  auto config = read_text<McpServerConfig>(k_config);
  ASSERT_TRUE(config) << config.error();
  // An empty list must not turn into an absent one: args is present and has no elements.
  ASSERT_TRUE(config->args);
  EXPECT_TRUE(config->args->empty());
  EXPECT_EQ(json::to_json_text(*config), k_config);

  // Now args is absent, which is written as null below, where the empty list was written as []
  // above.
  config->args.reset();
  config->headers = std::map<std::string, std::string>{{"Authorization", "Bearer x"}};
  McpServerState state{.config = *config,
                       .status = McpServerStatus::Error,
                       .tools_count = 0,
                       .error_message = "MCP server closed"};
  EXPECT_EQ(json::to_json_text(state),
            R"({"config":{"id":"s1","name":"files","transport":"stdio","command":"npx",)"
            R"("args":null,"url":null,"headers":{"Authorization":"Bearer x"},"enabled":true,)"
            R"("autoStart":false,"createdAt":"yesterday","updatedAt":"2024-01-01 10:00:00"},)"
            R"("status":"error","toolsCount":0,"errorMessage":"MCP server closed"})");
}

class McpServerConfigRefusal : public testing::TestWithParam<ReadCase> {};

TEST_P(McpServerConfigRefusal, NamesTheFault) {
  testing_support::expect_read_case<McpServerConfig>(GetParam());
}

// A member under an unknown spelling is skipped, so the fault reported is the missing autoStart
// and not the surplus auto_start. The values inside headers are checked as well, as the number
// under "X" shows. The array form needs all eleven members in order; the one here stops after
// createdAt and so has ten.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpServerConfigRefusal,
    testing::Values(
        // A snake_case spelling is not an alias: the camelCase member is missing.
        ReadCase{R"({"id":"s","name":"n","transport":"sse","enabled":true,"auto_start":true,)"
                 R"("createdAt":"","updatedAt":""})",
                 "missing field `autoStart`"},
        ReadCase{R"({"id":"s","name":"n","transport":"sse","enabled":1,"autoStart":true,)"
                 R"("createdAt":"","updatedAt":""})",
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{R"({"id":"s","name":"n","transport":"sse","headers":{"X":5},"enabled":true,)"
                 R"("autoStart":true,"createdAt":"","updatedAt":""})",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{R"({"id":"s","name":"n","transport":"http","enabled":true,"autoStart":true,)"
                 R"("createdAt":"","updatedAt":""})",
                 "unknown variant `http`, expected one of `stdio`, `sse`"},
        ReadCase{R"(["s","n","sse",null,null,null,null,true,true,""])",
                 "invalid length 10, expected struct McpServerConfig with 11 elements"},
        ReadCase{"7", "invalid type: integer `7`, expected struct McpServerConfig"}));

TEST(ConnectMcpRequestReader, DefaultsTransportAndArgsAndRefusesNullArgs) {
  auto minimal = read_text<ConnectMcpRequest>(R"({"server_name":"git"})");
  ASSERT_TRUE(minimal) << minimal.error();
  // The request has no transport; effective_transport() supplies Stdio without the caller having
  // to test for an absent value.
  EXPECT_EQ(minimal->effective_transport(), McpTransport::Stdio);
  EXPECT_TRUE(minimal->args.empty());
  EXPECT_FALSE(minimal->command);

  auto sse = read_text<ConnectMcpRequest>(
      R"({"server_name":"r","transport":"sse","url":"https://mcp.example/sse","args":["a"]})");
  ASSERT_TRUE(sse);
  EXPECT_EQ(sse->effective_transport(), McpTransport::Sse);
  EXPECT_EQ(sse->args, std::vector<std::string>{"a"});

  // Leaving args out gives an empty list, but null is not accepted in its place. The optional
  // members differ in this: the array form below passes null for them.
  auto null_args = read_text<ConnectMcpRequest>(R"({"server_name":"git","args":null})");
  ASSERT_FALSE(null_args);
  EXPECT_EQ(null_args.error(), "invalid type: null, expected a sequence");

  auto camel = read_text<ConnectMcpRequest>(R"({"serverName":"git"})");
  ASSERT_FALSE(camel);
  EXPECT_EQ(camel.error(), "missing field `server_name`");

  // An object needs only server_name, but an array needs all six places, with null for what is
  // absent. Dropping just the last null gives five elements and a refusal, even though that null
  // says nothing.
  EXPECT_TRUE(read_text<ConnectMcpRequest>(R"(["git",null,"uvx",["x"],null,null])"));
  auto short_array = read_text<ConnectMcpRequest>(R"(["git",null,"uvx",["x"],null])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid length 5, expected struct ConnectMcpRequest with 6 elements");
}

TEST(McpWrittenRecords, UseTheirOwnMemberNames) {
  EXPECT_EQ(json::to_json_text(McpConnectResult{.server_name = "git", .tools_registered = 3}),
            R"({"server_name":"git","tools_registered":3})");

  // The transport is plain text in this record, not an enumerator. The absent endpoint is written
  // as null and the empty tags as [], so a reader finds all the keys, and the nested variables
  // follow the same camelCase spelling.
  MarketplaceExtension extension{.id = "sqlite",
                                 .name = "SQLite",
                                 .description = "Query databases",
                                 .category = "data",
                                 .icon = "mdi:database-search",
                                 .transport = "stdio",
                                 .default_command = "uvx",
                                 .default_args = {"mcp-server-sqlite"},
                                 .default_endpoint = std::nullopt,
                                 .env_vars = {{.name = "DB_PATH",
                                               .label = "Database",
                                               .description = "Path of the file",
                                               .required = true,
                                               .is_secret = false}},
                                 .tags = {},
                                 .is_official = true};
  EXPECT_EQ(json::to_json_text(extension),
            R"({"id":"sqlite","name":"SQLite","description":"Query databases","category":"data",)"
            R"("icon":"mdi:database-search","transport":"stdio","defaultCommand":"uvx",)"
            R"("defaultArgs":["mcp-server-sqlite"],"defaultEndpoint":null,"envVars":[{"name":)"
            R"("DB_PATH","label":"Database","description":"Path of the file","required":true,)"
            R"("isSecret":false}],"tags":[],"isOfficial":true})");
}

TEST(JsonRpcRequestJson, LeavesOutAnAbsentIdAndParams) {
  // Unlike the records above, absent members are left out here and not written as null. In
  // JSON-RPC the missing id is what makes a message a notification, so an id of null would change
  // its meaning.
  EXPECT_EQ(json::to_json_text(JsonRpcRequest{.id = 1, .method = "tools/list"}),
            R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(json::to_json_text(JsonRpcRequest{.method = "notifications/initialized"}),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // This id is 2^64 - 1, the largest the type holds. It has to come out digit for digit, which a
  // detour through a double would not allow.
  JsonRpcRequest call{
      .id = 18446744073709551615u,
      .method = "tools/call",
      .params = *json::parse_text(R"({"name":"read","arguments":{"z":"a\nb","a":1}})")};
  // The request's own members keep their fixed order, but those inside params come out sorted by
  // name: "arguments" before "name", and "a" before "z", although the input had them the other way
  // round.
  EXPECT_EQ(json::to_json_text(call),
            R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"tools/call",)"
            R"("params":{"arguments":{"a":1,"z":"a\nb"},"name":"read"}})");
}

TEST(JsonRpcResponseReader, ReadsAnswersAndTreatsNullResultAsNone) {
  auto ok = read_jsonrpc_response(R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 3u);
  ASSERT_TRUE(ok->result);
  EXPECT_EQ(json::dump(*ok->result), R"({"tools":[]})");

  // A null result is read like an absent one, so a caller cannot tell the two apart. The missing
  // "jsonrpc" member is no fault either.
  auto null_result = read_jsonrpc_response(R"({"id":4,"result":null})");
  ASSERT_TRUE(null_result);
  EXPECT_FALSE(null_result->result);
  EXPECT_FALSE(null_result->jsonrpc);

  // An answer with both result and error is not refused, and its error stays readable. The
  // additional "data" member does not disturb the reading.
  auto both = read_jsonrpc_response(
      R"({"id":5,"result":1,"error":{"code":-32601,"message":"Method not found","data":[1]}})");
  ASSERT_TRUE(both);
  ASSERT_TRUE(both->error);
  EXPECT_EQ(both->error->message, "Method not found");

  // Any object is readable as long as the four members have their types; a log line has no id.
  auto log_line = read_jsonrpc_response(R"({"level":"info"})");
  ASSERT_TRUE(log_line);
  EXPECT_FALSE(log_line->id);

  // The array form holds version, id, result and error, in that order.
  auto array = read_jsonrpc_response(R"(["2.0",6,null,null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, 6u);
}

// One text that must be refused, the exact reason, and the id that has to be reported with it.
struct UnreadableCase {
  const char* text;
  const char* message;
  // Set when the id was readable and only the rest of the answer is at fault, so that the failure
  // can be matched to its request.
  std::optional<std::uint64_t> answered_id;
};

class JsonRpcUnreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(JsonRpcUnreadable, IsRefusedAndKeepsTheIdOfAnAnswer) {
  auto read = read_jsonrpc_response(GetParam().text);
  ASSERT_FALSE(read) << GetParam().text;
  EXPECT_EQ(read.error().message, GetParam().message);
  EXPECT_EQ(read.error().answered_id, GetParam().answered_id);
}

// Ids 8 and 9 are kept because only the error object beside them is faulty. No id is reported when
// the id has the wrong type or range, when it appears twice, even with the same value, or when an
// array has the wrong length, although the one here contains a 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRpcUnreadable,
    testing::Values(
        UnreadableCase{R"({"id":"7","result":{}})", "invalid type: string \"7\", expected u64",
                       std::nullopt},
        UnreadableCase{R"({"id":-1,"result":{}})", "invalid value: integer `-1`, expected u64",
                       std::nullopt},
        UnreadableCase{R"({"id":7.0,"result":{}})",
                       "invalid type: floating point `7.0`, expected u64", std::nullopt},
        UnreadableCase{R"({"id":8,"error":{"code":-1}})", "missing field `message`", 8},
        UnreadableCase{R"({"id":9,"error":{"message":5}})",
                       "invalid type: integer `5`, expected a string", 9},
        UnreadableCase{R"({"id":1,"id":1})", "duplicate field `id`", std::nullopt},
        UnreadableCase{R"(["2.0",1,null])",
                       "invalid length 3, expected struct JsonRpcResponse with 4 elements",
                       std::nullopt},
        // A request the server sends on its own must never complete ours, even with our id.
        UnreadableCase{R"({"jsonrpc":"2.0","id":2,"method":"roots/list"})",
                       "the message carries a method: it is a request or notification, not a "
                       "response",
                       std::nullopt},
        UnreadableCase{R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})",
                       "the message carries a method: it is a request or notification, not a "
                       "response",
                       std::nullopt}));

TEST(JsonRpcResponseReader, RefusesDeepNestingWithoutExhaustingTheStack) {
  // The arrays are never closed, yet the limit is what gets reported: reading stops at the nesting
  // bound, long before the end of the text. Without a bound, a reader that calls itself for each
  // level would need stack in proportion to the input.
  std::string deep = R"({"id":1,"result":)" + std::string(100000, '[');
  auto read = read_jsonrpc_response(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace zept::models
