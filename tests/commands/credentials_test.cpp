// The credential commands through the invoke handler, on a fresh home folder with the file
// credential store, against fake model services on the loopback: keys stored trimmed, the web
// tools of the live registry, the connection test, the credential status and the listings.
// Nothing here may print, store or answer a key.

#include "commands/credentials.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "providers/model_listing.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "support/child_process.hpp"
#include "support/fake_model_server.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/network_namespace.hpp"
#include "support/run_shell.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::invoke_command;
using testing_support::ok_of;

// The keys of these tests; none may show anywhere but in the credential file and the requests.
const std::vector<std::string> k_test_keys = {"sk-ant-1", "brv-secret-7", "tvl-secret-3",
                                              "sk-openai-5", "g-secret-9"};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str()))
      m_old = old;
    setenv(m_name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// A listener whose connections wait in its backlog and are never answered.
class SilentListener {
 public:
  SilentListener() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(m_socket, 8);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(m_socket); }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_socket = -1;
  int m_port = 0;
};

class CredentialCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  void TearDown() override {
    m_state.reset();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string dump = testing_support::run_sqlite3(m_home.database_path(), ".dump").output;
    for (const auto& key : k_test_keys) {
      EXPECT_EQ(logged.find(key), std::string::npos) << "a key in the log: " << key;
      EXPECT_EQ(dump.find(key), std::string::npos) << "a key in the database: " << key;
    }
    for (const auto& answer : m_answers) {
      for (const auto& key : k_test_keys)
        EXPECT_EQ(answer.find(key), std::string::npos) << answer;
    }
  }

  // The answer's JSON, or "error: {text}".
  std::string call(std::string_view command, std::string_view args = "{}") {
    auto answer = invoke_command(m_state.get(), command, *json::parse_text(args), 60s);
    std::string text =
        answer.result && !*answer.result ? "error: " + answer.result->error() : ok_of(answer);
    m_answers.push_back(text);
    return text;
  }
  std::string tool_names() {
    const json::Value listed = json::parse_text(call("list_tools")).value();
    std::string names;
    for (const auto& tool : listed) {
      auto name = tool["name"].get<std::string>();
      if (name.starts_with("web_"))
        names += name + " ";
    }
    return names;
  }
  void set_base(const std::string& provider, std::optional<std::string> base) {
    auto row = storage::db::models::get_model_provider(*m_state->db, provider);
    ASSERT_TRUE(row && *row);
    (*row)->base_url = std::move(base);
    ASSERT_TRUE(storage::db::models::upsert_model_provider(*m_state->db, **row));
  }
  std::string stored_file() {
    return testing_support::read_file_text(m_home.data_dir() / "credentials.json");
  }

  testing_support::TempHome m_home;
  ScopedEnv m_store{"ZEPT_CREDENTIAL_STORE", "file"};
  // Unless a test points them at a fake, the public roots are a closed loopback port, so that
  // a fault sends nothing off the machine.
  ScopedEnv m_openai_root{"ZEPT_OPENAI_API_ROOT", "http://127.0.0.1:9"};
  ScopedEnv m_anthropic_root{"ZEPT_ANTHROPIC_API_ROOT", "http://127.0.0.1:9"};
  ScopedEnv m_google_root{"ZEPT_GOOGLE_API_ROOT", "http://127.0.0.1:9"};
  std::unique_ptr<app::AppState> m_state;
  std::vector<std::string> m_answers;
};

TEST_F(CredentialCommands, SearchKeysServeTheLiveWebTools) {
  struct Refused {
    std::string args, error;
  };
  const std::vector<Refused> refused = {
      {R"({"providerId":"Tavily","apiKey":"k"})",
       "error: validation error: provider_id must be 'tavily' or 'brave'"},
      {R"({"providerId":"brave","apiKey":"  \t "})",
       "error: validation error: api_key must not be empty"},
      {R"({"providerId":"brave","apiKey":"a\r\nb"})",
       "error: validation error: api_key must not contain control characters"},
      {R"({"providerId":"brave","apiKey":"a\u0000b"})",
       "error: validation error: api_key must not contain control characters"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(call("set_search_credential", r.args), r.error) << r.args;
  EXPECT_EQ(tool_names(), "");
  EXPECT_EQ(call("search_credential_status"), R"({"tavily":false,"brave":false,"active":"none"})");

  EXPECT_EQ(call("set_search_credential", R"({"providerId":"brave","apiKey":" brv-secret-7\n"})"),
            "null");
  EXPECT_EQ(tool_names(), "web_fetch web_search ");
  EXPECT_NE(stored_file().find(R"("brv-secret-7")"), std::string::npos) << "stored trimmed";
  EXPECT_EQ(call("search_credential_status"), R"({"tavily":false,"brave":true,"active":"brave"})");

  // A tavily key takes over; removing it leaves the brave key serving the tools.
  EXPECT_EQ(call("set_search_credential", R"({"providerId":"tavily","apiKey":"tvl-secret-3"})"),
            "null");
  EXPECT_EQ(call("search_credential_status"), R"({"tavily":true,"brave":true,"active":"tavily"})");
  EXPECT_EQ(call("delete_search_credential", R"({"providerId":"tavily"})"), "null");
  EXPECT_EQ(tool_names(), "web_fetch web_search ");
  EXPECT_EQ(call("search_credential_status"), R"({"tavily":false,"brave":true,"active":"brave"})");
  EXPECT_EQ(call("delete_search_credential", R"({"providerId":"brave"})"), "null");
  EXPECT_EQ(tool_names(), "");
  // Any id may be deleted, stored or not.
  EXPECT_EQ(call("delete_search_credential", R"({"providerId":"other"})"), "null");
  EXPECT_EQ(call("search_credential_status"), R"({"tavily":false,"brave":false,"active":"none"})");
}

TEST_F(CredentialCommands, ProviderKeysAreStoredTrimmedAndPrivately) {
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"   "})"),
            "error: validation error: Value must not be empty");
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"sk\r\nX: 1"})"),
            "error: validation error: Value must not contain control characters");
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"\u007f"})"),
            "error: validation error: Value must not contain control characters");
  EXPECT_EQ(call("get_default_model_profile"), R"("google-gemini_2_0_flash")");

  EXPECT_EQ(
      call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"  sk-ant-1 \n"})"),
      "null");
  EXPECT_NE(stored_file().find(R"("provider:anthropic": "sk-ant-1")"), std::string::npos)
      << stored_file();
  struct stat info {};
  ASSERT_EQ(::stat((m_home.data_dir() / "credentials.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(call("get_default_model_profile"), R"("anthropic-claude_3_5_sonnet_20241022")");
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"openai","apiKey":"sk-openai-5"})"),
            "null");
  EXPECT_EQ(call("get_default_model_profile"), R"("openai-gpt_4o_mini")");

  // The trimmed key is the header the service receives.
  FakeModelServer server(
      {FakeResponse::json(200, "OK", R"({"content":[{"type":"text","text":"ok"}]})")});
  set_base("anthropic", server.root());
  EXPECT_EQ(
      call("test_provider_connection", R"({"profileId":"anthropic-claude_3_5_sonnet_20241022"})"),
      R"("ok")");
  EXPECT_EQ(server.requests().at(0).headers["x-api-key"], "sk-ant-1");

  EXPECT_EQ(call("delete_provider_credential", R"({"providerId":"anthropic"})"), "null");
  EXPECT_EQ(stored_file().find("sk-ant-1"), std::string::npos);
  EXPECT_EQ(call("delete_provider_credential", R"({"providerId":"anthropic"})"), "null");
}

TEST_F(CredentialCommands, TheLocalServerAddressGetsItsSchemeAndPath) {
  struct Case {
    std::string given, stored;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:11434", "http://127.0.0.1:11434/v1"},
      {"  https://gpu.lan:8080/ ", "https://gpu.lan:8080/v1"},
      {"http://h:1/api", "http://h:1/api"},
      {"http://h:1/v1/", "http://h:1/v1/"},
      {"HTTP://h", "http://h/v1"},
      {"http://[::1]:11434", "http://[::1]:11434/v1"},
      {"http://h:65535?x", "http://h:65535?x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(credentials::local_server_address(c.given).value(), c.stored) << c.given;

  // An address that reaches no server is refused with what is wrong, and nothing is stored.
  const std::vector<Case> refused = {
      {"http://127.0.0.1:/v1", "colon after its host but no port number"},
      {"http://127.0.0.1:0/v1", "the port \"0\" is not a number from 1 to 65535"},
      {"http://127.0.0.1:65536", "the port \"65536\" is not a number from 1 to 65535"},
      {"http://h:11434x/v1", "the port \"11434x\" is not a number from 1 to 65535"},
      {"http:///v1", "names no host"},
      {"http://:11434/v1", "names no host"},
      {"ftp://h:21", "must begin with http:// or https://, not ftp://"},
      {"http://h :1", "must not contain spaces"},
      {"http://[::1/v1", "no closing"},
      {"http://::1:11434", "more than one colon"},
  };
  for (const auto& c : refused) {
    auto stored = credentials::local_server_address(c.given);
    ASSERT_FALSE(stored) << c.given;
    EXPECT_NE(stored.error().display().find(c.stored), std::string::npos)
        << stored.error().display();
  }
  auto before = storage::db::models::get_model_provider(*m_state->db, "ollama");
  ASSERT_TRUE(before);
  EXPECT_EQ(
      call("set_provider_credential", R"({"providerId":"ollama","apiKey":"http://127.0.0.1:/v1"})"),
      "error: validation error: The server address http://127.0.0.1:/v1 cannot be used: the "
      "address has a colon after its host but no port number.");
  auto after = storage::db::models::get_model_provider(*m_state->db, "ollama");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->has_value(), before->has_value());
  if (*after && *before) {
    EXPECT_EQ((*after)->base_url, (*before)->base_url);
  }
  EXPECT_EQ(stored_file().find("provider:ollama"), std::string::npos);

  // A missing row is made; an existing one keeps its name and kind.
  ASSERT_FALSE(*storage::db::models::get_model_provider(*m_state->db, "local"));
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"local","apiKey":"127.0.0.1:9"})"),
            "null");
  auto local = storage::db::models::get_model_provider(*m_state->db, "local");
  ASSERT_TRUE(local && *local);
  EXPECT_EQ((*local)->name, "Ollama / Local (LLaMA)");
  EXPECT_EQ((*local)->kind, "ollama");
  EXPECT_EQ((*local)->base_url, "http://127.0.0.1:9/v1");
  EXPECT_NE(stored_file().find(R"("provider:local": "ollama")"), std::string::npos);

  // Deleting the local credential deletes its profiles and keeps the row.
  ASSERT_TRUE(storage::db::models::upsert_model_profile(
      *m_state->db, models::ModelProfile{.id = "ollama-x",
                                         .name = "x",
                                         .description = std::nullopt,
                                         .provider_id = "ollama",
                                         .model_id = "x",
                                         .temperature = std::nullopt,
                                         .max_tokens = std::nullopt}));
  EXPECT_EQ(call("set_provider_credential", R"({"providerId":"ollama","apiKey":"127.0.0.1:8"})"),
            "null");
  EXPECT_EQ(call("delete_provider_credential", R"({"providerId":"ollama"})"), "null");
  EXPECT_FALSE(*storage::db::models::get_model_profile(*m_state->db, "ollama-x"));
  auto ollama = storage::db::models::get_model_provider(*m_state->db, "ollama");
  ASSERT_TRUE(ollama && *ollama);
  EXPECT_EQ((*ollama)->base_url, "http://127.0.0.1:8/v1");
  EXPECT_EQ(stored_file().find("provider:ollama"), std::string::npos);
}

TEST_F(CredentialCommands, TheConnectionTestSendsOneTinyRequest) {
  call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"sk-ant-1"})");
  FakeModelServer anthropic(
      {FakeResponse::json(
           200, "OK", R"({"content":[{"type":"text","text":" ok\n"}],"usage":{"input_tokens":3}})"),
       FakeResponse::json(401, "Unauthorized", R"({"error":"bad"})"),
       FakeResponse::json(529, "Overloaded", "")});
  set_base("anthropic", anthropic.root() + "//");
  const std::string profile = R"({"profileId":"anthropic-claude_3_5_sonnet_20241022"})";
  EXPECT_EQ(call("test_provider_connection", profile), R"(" ok\n")");
  auto sent = anthropic.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(sent.body,
            R"({"max_tokens":100,"messages":[{"content":"Respond with the single word: ok",)"
            R"("role":"user"}],"model":"claude-3-5-sonnet-20241022"})");
  EXPECT_EQ(call("test_provider_connection", profile),
            "error: provider error: Anthropic 401 Unauthorized: bad");
  EXPECT_EQ(call("test_provider_connection", profile),
            "error: provider error: Anthropic 529 <unknown status code>: ");

  call("set_provider_credential", R"({"providerId":"google","apiKey":"g-secret-9"})");
  FakeModelServer google(
      {FakeResponse::json(200, "OK", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})")});
  set_base("google", google.root());
  EXPECT_EQ(call("test_provider_connection", R"({"profileId":"google-gemini_2_0_flash"})"),
            R"("ok")");
  EXPECT_EQ(google.requests().at(0).path, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(google.requests().at(0).headers["x-goog-api-key"], "g-secret-9");
  EXPECT_EQ(
      google.requests().at(0).body,
      R"({"contents":[{"parts":[{"text":"Respond with the single word: ok"}],"role":"user"}],)"
      R"("generationConfig":{"maxOutputTokens":100}})");

  // The seeded public address gives way to the service root, its path kept.
  set_base("google", "https://generativelanguage.googleapis.com/");
  FakeModelServer rooted(
      {FakeResponse::json(200, "OK", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})")});
  {
    ScopedEnv google_root("ZEPT_GOOGLE_API_ROOT", rooted.root());
    EXPECT_EQ(call("test_provider_connection", R"({"profileId":"google-gemini_2_0_flash"})"),
              R"("ok")");
  }
  ASSERT_EQ(rooted.requests().size(), 1u);
  EXPECT_EQ(rooted.requests().at(0).path, "/v1beta/models/gemini-2.0-flash:generateContent");

  // A cloud key goes to no other host over plain http; the refusal names the host alone.
  set_base("anthropic", "http://198.51.100.2:1/v1?x=y");
  EXPECT_EQ(call("test_provider_connection", profile),
            "error: provider error: refusing to send the API key of anthropic to 198.51.100.2 "
            "without TLS (use an https address)");
  EXPECT_EQ(call("test_provider_connection", R"({"profileId":"nope"})"),
            "error: not found: model profile nope");
}

// A local server speaks the OpenAI protocol, but its refusal names the profile's own provider
// and says that the server refused (it is sent no key of the user's, whatever its answer says);
// the public service keeps its name and shows the server's message rather than its JSON.
TEST_F(CredentialCommands, ARefusalNamesTheProfilesProviderAndTheServersMessage) {
  FakeModelServer local({FakeResponse::json(
      401, "Unauthorized", R"({"error":{"message":"invalid token","type":"auth"}})")});
  set_base("ollama", local.root() + "/v1");
  ASSERT_TRUE(storage::db::models::upsert_model_profile(
      *m_state->db, models::ModelProfile{.id = "ollama-x",
                                         .name = "Local",
                                         .description = std::nullopt,
                                         .provider_id = "ollama",
                                         .model_id = "llama3.2",
                                         .temperature = 0.2,
                                         .max_tokens = 100}));
  EXPECT_EQ(call("test_provider_connection", R"({"profileId":"ollama-x"})"),
            "error: provider error: Ollama / Local (LLaMA) 401 Unauthorized: the local model "
            "server refused the request. It asks for an access setting of its own: check the "
            "server's configuration.");

  call("set_provider_credential", R"({"providerId":"openai","apiKey":"sk-openai-5"})");
  FakeModelServer openai(
      {FakeResponse::json(401, "Unauthorized", R"({"error":{"message":"no"}})")});
  set_base("openai", openai.root() + "/v1");
  EXPECT_EQ(call("test_provider_connection", R"({"profileId":"openai-gpt_4o_mini"})"),
            "error: provider error: OpenAI 401 Unauthorized: no");
}

TEST_F(CredentialCommands, TheStatusProbesLocalServersAndReadsKeysOtherwise) {
  FakeModelServer tags({FakeResponse::json(200, "OK", R"({"models":[]})"),
                        FakeResponse::json(404, "Not Found", "")});
  SilentListener silent;
  set_base("ollama", tags.root() + "/v1/v1");
  ASSERT_TRUE(
      storage::db::models::upsert_model_provider(*m_state->db, {.id = "box",
                                                                .name = "A box",
                                                                .kind = "local",
                                                                .base_url = silent.root() + "/v1",
                                                                .enabled = false}));
  ASSERT_TRUE(storage::db::models::upsert_model_provider(*m_state->db, {.id = "compat",
                                                                        .name = "Compatible",
                                                                        .kind = "openai-compatible",
                                                                        .base_url = tags.root(),
                                                                        .enabled = true}));
  call("set_provider_credential", R"({"providerId":"openai","apiKey":"sk-openai-5"})");

  auto started = std::chrono::steady_clock::now();
  const std::string first = call("provider_credential_status");
  // Not a timing claim: the silent server only must not hold the command up for long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // A local server's entry carries its stored address, whether it answers or not.
  EXPECT_EQ(first, R"([{"providerId":"box","configured":false,"endpoint":")" + silent.root() +
                       R"(/v1"},{"providerId":"anthropic","configured":false,"endpoint":null},)"
                       R"({"providerId":"compat","configured":false,"endpoint":null},)"
                       R"({"providerId":"google","configured":false,"endpoint":null},)"
                       R"({"providerId":"ollama","configured":true,"endpoint":")" +
                       tags.root() +
                       R"(/v1/v1"},{"providerId":"openai","configured":true,"endpoint":null}])");
  ASSERT_EQ(tags.requests().size(), 1u);
  EXPECT_EQ(tags.requests()[0].method, "GET");
  EXPECT_EQ(tags.requests()[0].path, "/api/tags");
  EXPECT_FALSE(tags.requests()[0].headers.contains("authorization"));
  // A tag listing that answers 404 is no working server.
  EXPECT_NE(
      call("provider_credential_status").find(R"({"providerId":"ollama","configured":false,)"),
      std::string::npos);
  // Without the probe nothing is sent: a saved local address counts, one never saved does not.
  const auto asked = tags.requests().size();
  const std::string unprobed = call("provider_credential_status", R"({"probe":false})");
  EXPECT_EQ(tags.requests().size(), asked);
  EXPECT_NE(unprobed.find(R"({"providerId":"box","configured":false,)"), std::string::npos);
  call("set_provider_credential", R"({"providerId":"ollama","apiKey":")" + tags.root() + R"("})");
  EXPECT_NE(call("provider_credential_status", R"({"probe":false})")
                .find(R"({"providerId":"ollama","configured":true,)"),
            std::string::npos);
  EXPECT_EQ(tags.requests().size(), asked);
}

TEST_F(CredentialCommands, ListingsReadEachServiceAndReportItsFailures) {
  EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"openai"})"),
            "error: validation error: No API key configured for provider openai");
  call("set_provider_credential", R"({"providerId":"openai","apiKey":"sk-openai-5"})");
  call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"sk-ant-1"})");
  call("set_provider_credential", R"({"providerId":"google","apiKey":"g-secret-9"})");
  call("set_provider_credential", R"({"providerId":"custom","apiKey":"k"})");
  EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"custom"})"), "[]");

  FakeModelServer openai(
      {FakeResponse::json(
           200, "OK",
           R"({"object":"list","data":[{"id":"gpt-4o-2024-08-06"},{"id":"gpt-4o-realtime-preview"},)"
           R"({"id":"o3-mini"},{"id":"chatgpt-4o-latest"},{"id":"gpt-4o"},{"id":"text-embedding-3"},{"id":5}]})"),
       FakeResponse::json(401, "Unauthorized", "<html>no</html>")});
  ScopedEnv openai_root("ZEPT_OPENAI_API_ROOT", openai.root());
  EXPECT_EQ(
      call("fetch_provider_models", R"({"providerId":"openai"})"),
      R"([{"id":"openai-gpt_4o","providerId":"openai","modelId":"gpt-4o","name":"OpenAI gpt-4o",)"
      R"("description":"OpenAI model gpt-4o","contextWindow":128000,"isFlagship":true},)"
      R"({"id":"openai-o3_mini","providerId":"openai","modelId":"o3-mini","name":"OpenAI o3-mini",)"
      R"("description":"OpenAI model o3-mini","contextWindow":200000,"isFlagship":true},)"
      R"({"id":"openai-chatgpt_4o_latest","providerId":"openai","modelId":"chatgpt-4o-latest",)"
      R"("name":"OpenAI chatgpt-4o-latest","description":"OpenAI model chatgpt-4o-latest",)"
      R"("contextWindow":128000,"isFlagship":false},{"id":"openai-gpt_4o_2024_08_06",)"
      R"("providerId":"openai","modelId":"gpt-4o-2024-08-06","name":"OpenAI gpt-4o-2024-08-06",)"
      R"("description":"OpenAI model gpt-4o-2024-08-06","contextWindow":128000,"isFlagship":false}])");
  EXPECT_EQ(openai.requests().at(0).method, "GET");
  EXPECT_EQ(openai.requests().at(0).path, "/v1/models");
  EXPECT_EQ(openai.requests().at(0).headers["authorization"], "Bearer sk-openai-5");
  EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"openai"})"),
            "error: provider error: OpenAI ListModels 401 Unauthorized: <html>no</html>");

  FakeModelServer google({FakeResponse::json(200, "OK", R"({"models":[
      {"name":"models/gemini-2.0-flash","description":"Fast","inputTokenLimit":1048576,"supportedGenerationMethods":["generateContent","countTokens"]},
      {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]},
      {"name":"models/gemini-1.0-nano"}]})")});
  ScopedEnv google_root("ZEPT_GOOGLE_API_ROOT", google.root());
  EXPECT_EQ(
      call("fetch_provider_models", R"({"providerId":"google"})"),
      R"([{"id":"google-gemini_2_0_flash","providerId":"google","modelId":"gemini-2.0-flash",)"
      R"x("name":"Gemini 2.0 flash (Google)","description":"Fast","contextWindow":1048576,"isFlagship":true}])x");
  EXPECT_EQ(google.requests().at(0).path, "/v1beta/models");
  EXPECT_EQ(google.requests().at(0).headers["x-goog-api-key"], "g-secret-9");

  const std::string fallback_names =
      "Claude 3 Opus (Anthropic)|Claude 3.5 Haiku (Anthropic)|Claude 3.7 Sonnet (Anthropic)|"
      "Claude 3 Haiku (Anthropic)|";
  auto names = [](const std::string& answer) {
    std::string out;
    const json::Value listed = json::parse_text(answer).value();
    for (const auto& m : listed)
      out += m["name"].get<std::string>() + "|";
    return out;
  };
  FakeModelServer anthropic(
      {FakeResponse::json(
           200, "OK",
           R"({"data":[{"id":"claude-3-5-sonnet-20241022","display_name":"Claude 3.5 Sonnet"},{"id":"claude-x"}]})"),
       FakeResponse::json(500, "Internal Server Error", "oops"),
       FakeResponse::json(200, "OK", R"({"data":[]})"),
       FakeResponse::json(401, "Unauthorized", R"({"type":"error"})")});
  ScopedEnv anthropic_root("ZEPT_ANTHROPIC_API_ROOT", anthropic.root());
  const std::string live = call("fetch_provider_models", R"({"providerId":"anthropic"})");
  EXPECT_EQ(names(live), "Claude 3.5 Sonnet (Anthropic)|claude-x (Anthropic)|");
  EXPECT_NE(live.find(R"("id":"anthropic-claude_3_5_sonnet_20241022")"), std::string::npos);
  EXPECT_EQ(anthropic.requests().at(0).headers["x-api-key"], "sk-ant-1");
  EXPECT_EQ(anthropic.requests().at(0).headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(names(call("fetch_provider_models", R"({"providerId":"anthropic"})")), fallback_names);
  EXPECT_EQ(names(call("fetch_provider_models", R"({"providerId":"anthropic"})")), fallback_names);
  EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"anthropic"})"),
            R"(error: provider error: Anthropic ListModels 401 Unauthorized: {"type":"error"})");
  {
    // A plain-http root elsewhere is refused, not answered with the fallback list.
    ScopedEnv elsewhere("ZEPT_ANTHROPIC_API_ROOT", "http://198.51.100.2:1");
    EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"anthropic"})"),
              "error: provider error: refusing to send the API key of anthropic to 198.51.100.2 "
              "without TLS (use an https address)");
  }
}

// The Google listing comes a page at a time: every page is read, each asked for by the token
// the one before named, and a server that always names one more is read for twenty pages.
TEST_F(CredentialCommands, TheGoogleListingReadsEveryPage) {
  call("set_provider_credential", R"({"providerId":"google","apiKey":"g-secret-9"})");
  auto page = [](const std::string& model, const std::string& next) {
    std::string body = R"({"models":[{"name":"models/)" + model +
                       R"(","supportedGenerationMethods":["generateContent"]}])";
    if (!next.empty())
      body += R"(,"nextPageToken":")" + next + R"(")";
    return FakeResponse::json(200, "OK", body + "}");
  };
  FakeModelServer google({page("gemini-a", "t 1/+"), page("gemini-b", "t2"), page("gemini-c", "")});
  {
    ScopedEnv google_root("ZEPT_GOOGLE_API_ROOT", google.root());
    const json::Value listed =
        json::parse_text(call("fetch_provider_models", R"({"providerId":"google"})")).value();
    std::string ids;
    for (const auto& m : listed)
      ids += m["modelId"].get<std::string>() + " ";
    EXPECT_EQ(ids, "gemini-a gemini-b gemini-c ");
  }
  ASSERT_EQ(google.requests().size(), 3u);
  EXPECT_EQ(google.requests()[0].path, "/v1beta/models");
  EXPECT_EQ(google.requests()[1].path, "/v1beta/models?pageToken=t%201%2F%2B");
  EXPECT_EQ(google.requests()[2].path, "/v1beta/models?pageToken=t2");

  FakeModelServer endless({page("gemini-x", "more")});
  ScopedEnv google_root("ZEPT_GOOGLE_API_ROOT", endless.root());
  EXPECT_NE(call("fetch_provider_models", R"({"providerId":"google"})").find("gemini-x"),
            std::string::npos);
  EXPECT_EQ(endless.requests().size(), 20u);
}

TEST_F(CredentialCommands, TheLocalListingFallsBackAndNamesTheServerItCouldNotReach) {
  FakeModelServer tags(
      {FakeResponse::json(200, "OK", R"({"models":[{"name":"llama3.2:latest"},{"name":7}]})")});
  set_base("ollama", tags.root() + "/v1/");
  const std::string listed = call("fetch_provider_models", R"({"providerId":"ollama"})");
  EXPECT_EQ(
      listed,
      R"([{"id":"ollama-llama3_2_latest","providerId":"ollama","modelId":"llama3.2:latest",)"
      R"x("name":"llama3.2:latest (Ollama Local)","description":"Locally hosted model via Ollama (llama3.2:latest)",)x"
      R"("contextWindow":32768,"isFlagship":true}])");
  // "/v1/" keeps its "/v1": only the slash goes.
  EXPECT_EQ(tags.requests().at(0).path, "/v1/api/tags");

  FakeModelServer compatible({FakeResponse::json(404, "Not Found", "no"),
                              FakeResponse::json(200, "OK", R"({"data":[{"id":"qwen2.5:7b"}]})")});
  call("set_provider_credential",
       R"({"providerId":"local","apiKey":")" + compatible.root().substr(7) + R"("})");
  const std::string fallback = call("fetch_provider_models", R"({"providerId":"local"})");
  EXPECT_EQ(
      fallback,
      R"x([{"id":"ollama-qwen2_5_7b","providerId":"ollama","modelId":"qwen2.5:7b","name":"qwen2.5:7b (Local)",)x"
      R"("description":"Locally hosted model qwen2.5:7b","contextWindow":32768,"isFlagship":true}])");
  ASSERT_EQ(compatible.requests().size(), 2u);
  EXPECT_EQ(compatible.requests()[0].path, "/api/tags");
  EXPECT_EQ(compatible.requests()[1].path, "/v1/models");

  SilentListener silent;
  set_base("ollama", silent.root() + "/v1");
  EXPECT_EQ(call("fetch_provider_models", R"({"providerId":"ollama"})"),
            "error: provider error: Cannot reach Ollama at " + silent.root() +
                " or no models installed. Please make sure Ollama is running ('ollama serve') and "
                "pull a model (e.g. 'ollama pull llama3.2').");
}

TEST(ModelListing, SortsFlagshipsFirstThenByBytesOfTheName) {
  using models::ProviderModel;
  auto one = [](std::string name, bool flagship) {
    return ProviderModel{.id = name,
                         .provider_id = "p",
                         .model_id = name,
                         .name = name,
                         .description = std::nullopt,
                         .context_window = std::nullopt,
                         .is_flagship = flagship};
  };
  std::vector<ProviderModel> list = {one("b", false), one("a", true), one("Z", false),
                                     one("c", true), one("B", true)};
  providers::listing::sort_models(list);
  std::string order;
  for (const auto& m : list)
    order += m.name;
  EXPECT_EQ(order, "BacZb");
  EXPECT_EQ(providers::listing::normalized_model_id("a.b:c-d", ".:-"), "a_b_c_d");
  EXPECT_EQ(providers::listing::normalized_model_id("a.b:c-d", "-."), "a_b:c_d");
  EXPECT_EQ(providers::listing::local_server_root("http://h:1/v1/v1"), "http://h:1");
  EXPECT_EQ(providers::listing::local_server_root("http://h:1/v1//"), "http://h:1/v1");
}

// `zept call` inside a network namespace with only a loopback: a cloud key is refused over
// plain http to another host, which sees no connection, and the public services are tried and
// reached by nothing.
class CredentialsInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root";
    m_namespace = std::make_unique<testing_support::NetworkNamespace>(
        "zept-i13-" + std::to_string(::getpid()), std::vector<std::string>{"198.51.100.2/32"});
    ASSERT_TRUE(m_namespace->ready()) << "ip netns add failed";
  }
  // Exit status and everything the program wrote.
  std::pair<int, std::string> zept_call(const std::string& command, const std::string& args,
                                        const std::string& env = {}) {
    using testing_support::shell_quote;
    const std::string line = m_namespace->exec() +
                             "env HOME=" + shell_quote(m_home.path().string()) +
                             " ZEPT_CREDENTIAL_STORE=file " + env + " " ZEPT_BINARY " call " +
                             command + " " + shell_quote(args) + " 2>&1; echo \"exit=$?\"";
    std::string out = testing_support::run_shell(line);
    auto at = out.rfind("exit=");
    int status = at == std::string::npos ? -1 : std::stoi(out.substr(at + 5));
    return {status, out.substr(0, at)};
  }
  std::string last_line(const std::string& out) {
    auto end = out.find_last_not_of('\n');
    auto start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }

  testing_support::TempHome m_home;
  std::unique_ptr<testing_support::NetworkNamespace> m_namespace;
};

TEST_F(CredentialsInNamespace, ACloudKeyGoesToNoOtherHostWithoutTls) {
  testing_support::ChildProcess server(
      m_namespace->exec() + ZEPT_FAKE_MODEL_SERVER " --bind 198.51.100.2 " +
      testing_support::shell_quote(
          (std::filesystem::path(ZEPT_TEST_FIXTURES) / "anthropic" / "complete_text_and_call.json")
              .string()));
  auto listening = server.read_line();
  ASSERT_TRUE(listening);
  const std::string elsewhere =
      "http://198.51.100.2:" + std::to_string(json::parse_text(*listening)->at("port").get<int>());

  ASSERT_EQ(
      zept_call("set_provider_credential", R"({"providerId":"anthropic","apiKey":"sk-ant-1"})")
          .first,
      0);
  ASSERT_EQ(zept_call("set_provider_credential", R"({"providerId":"google","apiKey":"g-secret-9"})")
                .first,
            0);
  ASSERT_EQ(
      zept_call("set_provider_credential", R"({"providerId":"openai","apiKey":"sk-openai-5"})")
          .first,
      0);
  {
    auto db = storage::db::open_database(m_home.database_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(storage::db::models::upsert_model_provider(**db, {.id = "anthropic",
                                                                  .name = "Anthropic",
                                                                  .kind = "anthropic",
                                                                  .base_url = elsewhere,
                                                                  .enabled = true}));
    ASSERT_TRUE(storage::db::models::upsert_model_provider(**db, {.id = "google",
                                                                  .name = "Google",
                                                                  .kind = "google",
                                                                  .base_url = std::nullopt,
                                                                  .enabled = true}));
  }
  const std::string refusal =
      "provider error: refusing to send the API key of anthropic to 198.51.100.2 without TLS "
      "(use an https address)";
  auto tested = zept_call("test_provider_connection",
                          R"({"profileId":"anthropic-claude_3_5_sonnet_20241022"})");
  EXPECT_EQ(tested.first, 1);
  EXPECT_EQ(last_line(tested.second), refusal);
  auto listed = zept_call("fetch_provider_models", R"({"providerId":"anthropic"})",
                          "ZEPT_ANTHROPIC_API_ROOT=" + elsewhere);
  EXPECT_EQ(listed.first, 1);
  EXPECT_EQ(last_line(listed.second), refusal);

  // The public services, which cannot be reached from here: each fails, none hangs.
  std::vector<std::pair<int, std::string>> public_tries = {
      zept_call("test_provider_connection", R"({"profileId":"google-gemini_2_0_flash"})"),
      zept_call("fetch_provider_models", R"({"providerId":"openai"})"),
      zept_call("fetch_provider_models", R"({"providerId":"google"})")};
  for (const auto& [status, out] : public_tries) {
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(last_line(out).starts_with("provider error: ")) << out;
  }
  // The Anthropic listing falls back to its built-in models when the service cannot be reached.
  auto fallback = zept_call("fetch_provider_models", R"({"providerId":"anthropic"})");
  EXPECT_EQ(fallback.first, 0) << fallback.second;
  EXPECT_NE(fallback.second.find("Claude 3 Opus (Anthropic)"), std::string::npos);

  for (const auto& out : {tested.second, listed.second, fallback.second, public_tries[0].second,
                          public_tries[1].second, public_tries[2].second}) {
    for (const auto& key : k_test_keys)
      EXPECT_EQ(out.find(key), std::string::npos) << out;
  }
  server.close_input();
  int connections = 0;
  for (const auto& line : server.read_lines()) {
    connections += json::parse_text(line)->at("event") == "connection";
  }
  EXPECT_EQ(connections, 0);
}

// One serving process: its live registry changes with the search keys at once.
TEST(SearchCredentialsLive, ChangeTheToolsOfTheServingProcess) {
  testing_support::TempHome home;
  {
    auto db = storage::db::open_database(home.database_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(storage::db::policy::set_setting(**db, "credential_store", json::Value("file")));
  }
  testing_support::ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  httplib::Client client("127.0.0.1", serve.port);
  client.set_read_timeout(std::chrono::seconds(60));
  auto post = [&](const std::string& command, const std::string& body = "{}") {
    auto answer = client.Post(("/ipc/" + command).c_str(), {{"X-Zept-Token", serve.token}}, body,
                              "application/json");
    return answer ? answer->body : std::string("<no answer>");
  };
  auto web_tools = [&] {
    const json::Value listed = json::parse_text(post("list_tools")).value();
    std::string names;
    for (const auto& tool : listed) {
      auto name = tool["name"].get<std::string>();
      if (name.starts_with("web_"))
        names += name + " ";
    }
    return names;
  };
  EXPECT_EQ(web_tools(), "");
  EXPECT_EQ(post("set_search_credential", R"({"providerId":"brave","apiKey":"brv-secret-7"})"),
            "null");
  EXPECT_EQ(web_tools(), "web_fetch web_search ");
  EXPECT_EQ(post("set_search_credential", R"({"providerId":"tavily","apiKey":"tvl-secret-3"})"),
            "null");
  EXPECT_EQ(post("delete_search_credential", R"({"providerId":"tavily"})"), "null");
  EXPECT_EQ(web_tools(), "web_fetch web_search ");
  EXPECT_EQ(post("search_credential_status"), R"({"tavily":false,"brave":true,"active":"brave"})");
  EXPECT_EQ(serve.stop(SIGTERM), 0);
  const std::string dump = testing_support::run_sqlite3(home.database_path(), ".dump").output;
  const std::string log = testing_support::read_file_text(home.path() / "serve.log");
  for (const auto& key : k_test_keys) {
    EXPECT_EQ(dump.find(key), std::string::npos) << key;
    EXPECT_EQ(log.find(key), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace zept::commands
