/*
 * Runs the web search tool against a fake HTTP server on loopback and checks both directions: the
 * request a provider receives, and the JSON or error text made from its answer. The fixture's
 * search() starts a server with one scripted answer, points the provider's root variable at it and
 * executes a newly built tool; failure() reduces the same run to its error text. The server
 * outlives the call, so a test can read the recorded request afterwards. The last test runs the
 * built program through a shell instead, with keys in a credentials file and two servers of its
 * own.
 */
#include "tools/web/web_search.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/fake_model_server.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::tools::web {
namespace {

using testing_support::FakeModelServer;
using testing_support::FakeResponse;

// One service answer at a time from a fake on loopback, which the service's root variable
// names for the test's duration.
class WebSearch : public ::testing::Test {
 protected:
  // Environment variables belong to the process, so a root left set would send a later test to a
  // port whose fake is gone. Both are removed whichever provider ran; unsetting a variable that
  // was not set does no harm.
  ~WebSearch() override {
    unsetenv("ZEPT_BRAVE_API_ROOT");
    unsetenv("ZEPT_TAVILY_API_ROOT");
  }

  Result<json::Value> search(SearchProvider provider, const FakeResponse& answer,
                             json::Value arguments) {
    // Replaces the server of an earlier call, so requests() covers just the latest search. That is
    // why a loop of searches can read at(0) in each round.
    server = std::make_unique<FakeModelServer>(std::vector<FakeResponse>{answer});
    // The slash added to the root must not show in the request: the tests expect paths with a
    // single leading slash, such as /search. The command-line test passes the root without this
    // addition, so both spellings are covered.
    setenv(provider == SearchProvider::Brave ? "ZEPT_BRAVE_API_ROOT" : "ZEPT_TAVILY_API_ROOT",
           (server->root() + "/").c_str(), 1);
    // The configuration is shared and const, and both provider and key come from it; the tests
    // look for "secret-key" in the request to see where the key travels.
    WebSearchTool tool(std::make_shared<const WebSearchConfig>(
        WebSearchConfig{.provider = provider, .api_key = "secret-key"}));
    return tool.execute(std::move(arguments), ToolContext{});
  }

  std::string failure(SearchProvider provider, const FakeResponse& answer,
                      json::Value arguments = {{"query", "q"}}) {
    // A success turns into the word "success", so a case that wrongly succeeds shows up as a text
    // mismatch and error() is not read from a result that has none.
    auto result = search(provider, answer, std::move(arguments));
    return result ? "success" : result.error().display();
  }

  // Kept in the fixture and not in search(), because the tests look at the recorded request after
  // the tool has returned.
  std::unique_ptr<FakeModelServer> server;
};

FakeResponse ok(const std::string& body) {
  return FakeResponse::json(200, "OK", body);
}

TEST_F(WebSearch, AsksBraveSearchAndMapsItsHits) {
  // Twelve well-formed hits, each followed by a comma. The substr below cuts the last comma so
  // that the array stays valid JSON; with the three entries written out by hand the answer holds 3
  // + 12 = 15.
  std::string hits;
  for (int i = 0; i < 12; ++i)
    hits += R"({"title": "t", "url": "u", "description": "d"},)";
  auto result =
      search(SearchProvider::Brave,
             ok(R"({"web": {"results": [{"title": "Z <b>docs</b>", "url": "https://z.example/",
                             "description": "About", "extra": 1}, {"title": 5}, 7, )" +
                hits.substr(0, hits.size() - 1) + "]}}"),
             {{"query", "  zept docs  "}, {"max_results", 25}});
  ASSERT_TRUE(result) << result.error().display();
  const auto& entries = (*result)["results"];
  // The limit is applied in the request (25 becomes count=10 below), not to the answer: a service
  // that sends 15 hits gets all 15 passed on.
  ASSERT_EQ(entries.size(), 15u);
  // The blanks around the query are gone both here and in the request path, where the inner blank
  // is sent as a plus sign.
  EXPECT_EQ(json::dump((*result)["query"]), "\"zept docs\"");
  EXPECT_EQ(
      json::dump(entries[0]),
      R"({"score":1.0,"snippet":"About","title":"Z <b>docs</b>","url":"https://z.example/"})");
  // The entries {"title": 5} and 7 keep their places. A member of the wrong type, or an entry that
  // is no object, yields empty strings and does not fail the search.
  EXPECT_EQ(json::dump(entries[1]), R"({"score":1.0,"snippet":"","title":"","url":""})");
  EXPECT_EQ(json::dump(entries[2]), R"({"score":1.0,"snippet":"","title":"","url":""})");

  const auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/res/v1/web/search?q=zept+docs&count=10");
  EXPECT_EQ(request.headers.at("x-subscription-token"), "secret-key");
  EXPECT_EQ(request.headers.at("accept"), "application/json");
  EXPECT_EQ(request.headers.at("user-agent"), "ZEPT-Agent/1.0");
  EXPECT_EQ(request.body, "");
}

TEST_F(WebSearch, AsksForOneToTenResults) {
  // Whole numbers from zero up are brought into the range 1 to 10, so 0 asks for 1 and 25 asks for
  // 10. The rest fall back to 5: a fraction type such as 3.0, text, a missing value, and also -1,
  // which is not raised to 1.
  const std::pair<json::Value, std::string> cases[] = {{0, "1"},   {1, "1"},   {7, "7"},
                                                       {10, "10"}, {25, "10"}, {3.0, "5"},
                                                       {"3", "5"}, {-1, "5"},  {nullptr, "5"}};
  for (const auto& [max_results, count] : cases) {
    json::Value arguments = {{"query", "a&b c"}};
    // The null case leaves the member out, so it checks the default for an absent argument and not
    // for an explicit null.
    if (!max_results.is_null())
      arguments["max_results"] = max_results;
    ASSERT_TRUE(search(SearchProvider::Brave, ok("{}"), arguments));
    EXPECT_EQ(server->requests().at(0).path, "/res/v1/web/search?q=a%26b+c&count=" + count)
        << max_results;
  }
}

TEST_F(WebSearch, SendsTavilyTheKeyInTheBodyOnly) {
  // Here the snippet comes from "content", and "description", which Brave uses, is ignored. The
  // score is the service's own: 1 is written as 1.0, while a score that is text becomes 0.0.
  auto result = search(SearchProvider::Tavily,
                       ok(R"({"answer": null, "results": [{"title": "T", "url": "U", "content": "C",
                             "description": "not this", "score": 1}, {"content": "c2", "score": 0.25},
                             {"title": "none", "score": "high"}]})"),
                       {{"query", " q "}, {"max_results", 0}});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(json::dump((*result)["results"]),
            R"([{"score":1.0,"snippet":"C","title":"T","url":"U"},)"
            R"({"score":0.25,"snippet":"c2","title":"","url":""},)"
            R"({"score":0.0,"snippet":"","title":"none","url":""}])");
  const auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/search");
  // The body is compared as a whole, so an added or renamed member fails the test. The requested 0
  // results appear as 1, and the query has lost its blanks.
  EXPECT_EQ(request.body,
            R"({"api_key":"secret-key","include_answer":false,"include_images":false,)"
            R"("include_raw_content":false,"max_results":1,"query":"q","search_depth":"basic"})");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  // The key is already in the body; these two checks keep it from being sent in a header as well.
  EXPECT_EQ(request.headers.count("authorization"), 0u);
  EXPECT_EQ(request.headers.count("x-subscription-token"), 0u);
}

TEST_F(WebSearch, ReportsEachFailureInTheServicesWords) {
  // One answer is given to both providers, since the wording of the failure differs between them
  // while the rule behind it is the same.
  struct Case {
    FakeResponse answer;
    std::string brave;
    std::string tavily;
  };
  // For 401 and 403 the text is fixed and the body is dropped, so "fine key" does not appear.
  // Other statuses are followed by the body, which is why an empty body leaves the text ending in
  // a colon and a blank.
  const Case cases[] = {
      {FakeResponse::json(401, "Unauthorized", "{\"detail\": \"fine key\"}"),
       "provider error: Invalid Brave Search API key. Please check your Search API key in "
       "Settings.",
       "provider error: Invalid Tavily API key. Please check your Search API key in Settings."},
      {FakeResponse::json(403, "Forbidden", ""),
       "provider error: Invalid Brave Search API key. Please check your Search API key in "
       "Settings.",
       "provider error: Invalid Tavily API key. Please check your Search API key in Settings."},
      {FakeResponse::json(429, "Too Many Requests", "Too many requests"),
       "provider error: Brave Search API error 429: Too many requests",
       "provider error: Tavily API error 429: Too many requests"},
      {FakeResponse::json(500, "Internal Server Error", ""),
       "provider error: Brave Search API error 500: ", "provider error: Tavily API error 500: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(SearchProvider::Brave, c.answer), c.brave);
    EXPECT_EQ(failure(SearchProvider::Tavily, c.answer), c.tavily);
  }
  // Just the beginning is compared, as the words that follow describe the parse error itself.
  EXPECT_TRUE(failure(SearchProvider::Brave, ok("not json"))
                  .starts_with("provider error: Brave Search response parse error: "));
  EXPECT_TRUE(failure(SearchProvider::Tavily, ok("{"))
                  .starts_with("provider error: Tavily response parse error: "));
  // Well-formed answers without the hits' member are no failure.
  for (const char* body : {"{}", R"({"web": {}})", R"({"web": {"results": {}}})", "[]"}) {
    auto result = search(SearchProvider::Brave, ok(body), {{"query", "q"}});
    ASSERT_TRUE(result) << body;
    EXPECT_EQ((*result)["results"], json::Value::array());
  }

  // A service that is not there.
  setenv("ZEPT_BRAVE_API_ROOT", "http://127.0.0.1:1", 1);
  // Built by hand because search() would start a fake and point the root at it again, away from
  // the closed port.
  WebSearchTool brave(std::make_shared<const WebSearchConfig>(
      WebSearchConfig{.provider = SearchProvider::Brave, .api_key = "k"}));
  auto refused = brave.execute({{"query", "q"}}, ToolContext{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().display().starts_with("provider error: Brave Search request failed: "))
      << refused.error().display();

  // The root still names the closed port, so a tool that sent a request before looking at its
  // arguments would answer with a provider error here. The last query consists of white space
  // alone, including the ideographic space U+3000, and counts as empty after trimming.
  const std::pair<json::Value, std::string> arguments[] = {
      {json::Value::object(), "validation error: query is required"},
      {{{"query", 5}}, "validation error: query is required"},
      {{{"query", "  \u3000\n"}}, "validation error: query must not be empty"},
  };
  for (const auto& [given, text] : arguments) {
    auto result = brave.execute(given, ToolContext{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), text);
  }
}

// The program as a user runs it: keys in the file store, the search service at the fake.
TEST_F(WebSearch, RunsFromTheCommandLineWithTheStoredKey) {
  testing_support::TempDir home;
  const auto data = home.path() / ".zept";
  std::filesystem::create_directories(data);
  // Each call replaces the whole file. The stream is a temporary that closes at the end of its
  // statement, so the text is on disk before the mode becomes 0600 and before the program starts.
  auto store = [&](const std::string& credentials) {
    std::ofstream(data / "credentials.json") << credentials;
    std::filesystem::permissions(
        data / "credentials.json",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  // Both servers must be up at the same time to show which one is asked, so the fixture's single
  // server is not used here.
  FakeModelServer brave({ok(R"({"web": {"results": [{"title": "Z", "url": "https://z.example/",
                                "description": "D"}]}})")});
  FakeModelServer tavily({ok(R"({"results": []})")});
  // The variables are set for the child process alone and need no clean-up. The JSON argument
  // stands in single quotes to pass the shell unchanged, and stderr is dropped so that stdout can
  // be compared to the last byte.
  const std::string command = "HOME='" + home.path().string() +
                              "' ZEPT_CREDENTIAL_STORE=file ZEPT_BRAVE_API_ROOT=" + brave.root() +
                              " ZEPT_TAVILY_API_ROOT=" + tavily.root() + " " + ZEPT_BINARY +
                              " tool web_search '{\"query\":\"  zept docs  \",\"max_results\":25}'"
                              " --yes 2>/dev/null";
  store(R"({"provider:brave": "brave-key"})");
  EXPECT_EQ(
      testing_support::run_shell(command),
      R"({"query":"zept docs","results":[{"score":1.0,"snippet":"D","title":"Z","url":"https://z.example/"}]})"
      "\n");
  ASSERT_EQ(brave.requests().size(), 1u);
  EXPECT_EQ(brave.requests()[0].path, "/res/v1/web/search?q=zept+docs&count=10");
  EXPECT_EQ(brave.requests()[0].headers.at("x-subscription-token"), "brave-key");

  // With both keys stored, Tavily is the one asked.
  store(R"({"provider:brave": "brave-key", "provider:tavily": "tavily-key"})");
  EXPECT_EQ(testing_support::run_shell(command), "{\"query\":\"zept docs\",\"results\":[]}\n");
  // Still the one request of the first run: the second run did not ask Brave as well.
  EXPECT_EQ(brave.requests().size(), 1u);
  ASSERT_EQ(tavily.requests().size(), 1u);
  EXPECT_EQ(
      tavily.requests()[0].body,
      R"({"api_key":"tavily-key","include_answer":false,"include_images":false,)"
      R"("include_raw_content":false,"max_results":10,"query":"zept docs","search_depth":"basic"})");
}

}  // namespace
}  // namespace zept::tools::web
