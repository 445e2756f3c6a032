#pragma once

// Everything one agent run needs, built by the run command and owned by the run loop for the
// run's life: the agent, the chosen profile and its client and how to resolve another, the
// policy, a copy of the tool registry, the cancel flag, the memory store, the channels through
// which the run asks the user, and the request itself.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "events/payloads.hpp"
#include "events/sink.hpp"
#include "memory/memory_store.hpp"
#include "models/agents.hpp"
#include "models/profiles.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"
#include "policy/engine.hpp"
#include "providers/provider.hpp"
#include "tools/registry.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

using std::chrono::milliseconds;

// The three deadlines of one model call: the stream's opening, the whole-answer call, and the
// wait for each streamed piece (restarted per piece).
struct StreamLimits {
  milliseconds open{30'000};
  milliseconds whole{60'000};
  milliseconds piece{35'000};
};

// The clocks of a run. Tests shorten them; a real run keeps the defaults.
struct RunTimings {
  StreamLimits stream;
  // The first retry's back-off, doubled per retry up to the cap, plus 0 to 199 ms of jitter.
  milliseconds backoff_base{1'000};
  milliseconds backoff_cap{8'000};
};

// A profile and the client that speaks to it.
struct ModelChoice {
  models::ModelProfile profile;
  std::shared_ptr<providers::LlmProvider> provider;
};

// Resolves a profile id to its profile and client the way the run's own profile was resolved,
// with the same credential store.
using ProfileResolver = std::function<Result<ModelChoice>(std::string_view profile_id)>;

// Asks the user to allow one tool call: request id, run id, tool name, arguments. The receiver
// carries true when allowed; a closed channel means no answer will come.
using PermissionCallback =
    std::function<Oneshot<bool>::Receiver(const std::string& request_id, const std::string& run_id,
                                          const std::string& tool, const json::Value& arguments)>;
using QuestionCallback =
    std::function<Oneshot<models::UserQuestionAnswer>::Receiver(const events::QuestionPrompt&)>;

struct RunContext {
  // Read once, when the run starts: its preferences, skills and tools hold for the whole run.
  models::AgentRecord agent;
  models::ModelProfile profile;
  // Where the run's events go; none: the run emits nothing.
  std::shared_ptr<events::EventSink> app;
  policy::PolicyEngine policy;
  std::string run_id;
  std::shared_ptr<storage::db::Database> db;
  // A copy taken when the run started: tools registered later do not reach this run.
  tools::ToolRegistry tools;
  std::shared_ptr<providers::LlmProvider> provider;
  // Gives the fallback the next of the agent's preferred profiles; none: the run has no fallback.
  ProfileResolver resolve_profile;
  std::shared_ptr<CancelToken> cancel_flag;
  // None: the run neither searches nor stores memories.
  std::shared_ptr<memory::RunMemory> memory;
  PermissionCallback permission_callback;
  QuestionCallback question_callback;
  // Drop a request the run stopped waiting for (it was cancelled), so that no entry outlives
  // the wait and a late answer finds nothing.
  std::function<void(std::string_view request_id)> forget_permission;
  std::function<void(std::string_view request_id)> forget_question;
  // Set when nobody can answer (a run from the command line, without callbacks): told the name of
  // each tool whose confirmation was refused (false) or whose question went unasked (true).
  std::function<void(std::string_view tool, bool question)> no_one_to_ask;
  models::StartRunRequest request;
  // The project the policy was built for, when one was found: its id is the run row's project
  // id, and its folder, flags and template shape the prompt and the offered tools.
  std::optional<models::ProjectRecord> project;
  RunTimings timings;
};

}  // namespace zept::runtime::execution
