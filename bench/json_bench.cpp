// What reading wide JSON costs, from the reader itself up to the places where a stranger chooses
// the width: a conversation export, a model's tool call, a command's arguments.
//
// 1. The reader: one object of 10,000, 100,000 and 1,000,000 members, each a small object (the
//    shape that cost the square of its width before) and each a number; time per member should
//    stay the same from one width to the next.
// 2. A ChatGPT export of one conversation whose mapping holds 100,000 nodes: once as one long
//    chain of replies, once as 100,000 replies to one message. Reading it and ordering its
//    messages (target: each under 1 s), then the import through the command, which also stores
//    the 100,000 messages.
// 3. A run whose model calls a tool with 60,000 members in its arguments, against the fake
//    chat-completions server on a loopback address (target: under 1 s).
// 4. A command called with 40,000 members in its arguments (`get_runtime_status`).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "commands/register.hpp"
#include "commands/runs.hpp"
#include "models/chat_export.hpp"
#include "storage/db/models.hpp"
#include "support/fake_model_server.hpp"
#include "support/invoke.hpp"
#include "support/openai_script.hpp"
#include "support/openai_tool_script.hpp"

using namespace zept;
using Clock = std::chrono::steady_clock;
namespace openai = testing_support::openai;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The members "m0" to "m{count-1}", each with the value `value`.
std::string wide_object(std::size_t count, std::string_view value) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0)
      text += ',';
    text += "\"m" + std::to_string(i) + "\":";
    text += value;
  }
  text += '}';
  return text;
}

void reader(const char* shape, std::string_view value) {
  for (std::size_t count : {10'000, 100'000, 1'000'000}) {
    const std::string text = wide_object(count, value);
    const auto start = Clock::now();
    auto parsed = json::parse_text(text);
    const double s = seconds_since(start);
    if (!parsed || parsed->size() != count) {
      std::fprintf(stderr, "parse failed: %s\n",
                   parsed ? "wrong size" : parsed.error().text().c_str());
      std::exit(1);
    }
    std::printf("parse_text, %9zu members of %-8s %8.3f s  %6.0f ns per member  (%.1f MB)\n", count,
                shape, s, s * 1e9 / static_cast<double>(count),
                static_cast<double>(text.size()) / 1e6);
  }
}

// One conversation of `nodes` messages; each node's parent is the one before it (a chain), or
// the first node (a fan).
std::string chatgpt_export(std::size_t nodes, bool chain) {
  std::string text = R"([{"title":"Wide","mapping":{)";
  for (std::size_t i = 0; i < nodes; ++i) {
    if (i > 0)
      text += ',';
    const std::string id = "n" + std::to_string(i);
    const std::string parent = i == 0 ? "null" : "\"n" + std::to_string(chain ? i - 1 : 0) + "\"";
    // Each node lists its children, as an export does.
    std::string children;
    if (chain && i + 1 < nodes) {
      children = "\"n" + std::to_string(i + 1) + "\"";
    } else if (!chain && i == 0) {
      for (std::size_t child = 1; child < nodes; ++child)
        children += (child > 1 ? ",\"n" : "\"n") + std::to_string(child) + "\"";
    }
    text += "\"" + id + "\":{\"id\":\"" + id + "\",\"parent\":" + parent + ",\"children\":[" +
            children + R"(],"message":{"author":{"role":")" + (i % 2 == 0 ? "user" : "assistant") +
            R"("},"content":{"parts":["message )" + std::to_string(i) + "\"]}}}";
  }
  text += "}}]";
  return text;
}

void chat_import(app::AppState& state, const char* shape, bool chain) {
  constexpr std::size_t k_nodes = 100'000;
  const std::string text = chatgpt_export(k_nodes, chain);
  // The steps of the import apart: reading the export, ordering its messages; then the whole
  // command, which also stores every message.
  auto read_start = Clock::now();
  auto items = models::deserialize_chatgpt_conversation_list(text);
  const double read = seconds_since(read_start);
  if (!items) {
    std::fprintf(stderr, "export unreadable: %s\n", items.error().c_str());
    std::exit(1);
  }
  read_start = Clock::now();
  const auto planned = models::plan_chatgpt_import(*items, std::nullopt, time::now());
  const double plan = seconds_since(read_start);
  std::printf("chat export, %zu nodes as %-6s  read %.3f s, ordered %.3f s  (target: < 1 s)\n",
              k_nodes, shape, read, plan);
  const auto start = Clock::now();
  auto answer = testing_support::invoke_command(&state, "import_chatgpt_conversations",
                                                {{"jsonContent", text}}, std::chrono::minutes(10));
  const double s = seconds_since(start);
  if (!answer.result || !*answer.result) {
    std::fprintf(stderr, "import failed: %s\n", testing_support::error_of(answer).c_str());
    std::exit(1);
  }
  std::printf("chat import, %zu nodes as %-6s  %8.3f s in all, %zu messages stored  (%.1f MB)\n",
              k_nodes, shape, s, planned.front().messages.size(),
              static_cast<double>(text.size()) / 1e6);
}

void wide_tool_call(app::AppState& state, testing_support::FakeModelServer& server) {
  constexpr std::size_t k_members = 60'000;
  std::string arguments = wide_object(k_members, "1");
  arguments.insert(1, R"("expression":"6*7",)");
  server.script("bench-wide", {openai::stream_tool_calls({{"call_0", "math_calculate", arguments}}),
                               openai::stream_text({"Done."})});
  auto& database = *state.db;
  (void)storage::db::models::upsert_model_provider(
      database, {"ollama", "Ollama", "ollama", server.root() + "/v1", true});
  (void)storage::db::models::upsert_model_profile(
      database,
      {"bench-wide", "Bench", std::nullopt, "ollama", "bench-wide", std::nullopt, std::nullopt});
  models::StartRunRequest request;
  request.agent_id = "assistant-agent";
  request.input = "compute";
  request.model_profile_id = "bench-wide";
  const auto start = Clock::now();
  auto run = commands::runs::start_agent_run(state, request);
  const double s = seconds_since(start);
  if (!run || run->status != models::RunStatus::Completed) {
    std::fprintf(stderr, "run failed: %s\n", run ? "not completed" : run.error().display().c_str());
    std::exit(1);
  }
  std::printf("run with a tool call of %zu argument members  %8.3f s  (%.1f MB; target: < 1 s)\n",
              k_members, s, static_cast<double>(arguments.size()) / 1e6);
}

void wide_command(app::AppState& state) {
  constexpr std::size_t k_members = 40'000;
  auto payload = json::parse_text(wide_object(k_members, "{\"x\":1}"));
  const std::string text = json::dump(*payload);
  const auto start = Clock::now();
  // The handler reads the payload from its text, as a transport hands it over.
  auto answer = testing_support::invoke_command(&state, "get_runtime_status",
                                                *json::parse_text(text), std::chrono::minutes(10));
  const double s = seconds_since(start);
  if (!answer.result || !*answer.result) {
    std::fprintf(stderr, "command failed: %s\n", testing_support::error_of(answer).c_str());
    std::exit(1);
  }
  std::printf("get_runtime_status with %zu argument members  %8.3f s  (read and answered)\n",
              k_members, s);
}

}  // namespace

int main() {
  reader("objects", "{\"x\":1}");
  reader("numbers", "1");

  char pattern[] = "/tmp/zept-bench-json-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ZEPT_CREDENTIAL_STORE", "file", 1);
  log::set_filter("warn");
  commands::register_all(app::command_table());
  testing_support::FakeModelServer server({openai::stream_text({"Hello"})});
  auto state = app::setup();
  if (!state) {
    std::fprintf(stderr, "setup failed: %s\n", state.error().display().c_str());
    return 1;
  }
  chat_import(**state, "chain", true);
  chat_import(**state, "fan", false);
  wide_tool_call(**state, server);
  wide_command(**state);
  state->reset();
  std::filesystem::remove_all(home);
  return 0;
}
