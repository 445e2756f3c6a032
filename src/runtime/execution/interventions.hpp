#pragma once

// The review of an answer that calls no tools before the run accepts it as final: signs that the
// agent stopped too early or answered without doing the work send it back with a corrective
// notice, a few times per run at most. And the last resort when the iterations end without a
// usable answer: an older answer, one summary request to the model, or a fixed text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "models/enums.hpp"
#include "models/model_answer.hpp"
#include "models/runs.hpp"
#include "providers/chat.hpp"
#include "runtime/execution/messages.hpp"
#include "runtime/execution/stagnation.hpp"

namespace zept::runtime::execution {

// Nudges a run sends at most.
inline constexpr std::uint32_t k_max_follow_through = 4;

inline constexpr double k_synthesis_temperature = 0.2;
inline constexpr std::uint32_t k_synthesis_max_tokens = 1024;

// The output of a run when neither the model nor the conversation gives a usable answer.
inline constexpr std::string_view k_fallback_answer =
    "Task reasoning completed with available data. Please inspect the project output folder or "
    "provide additional instructions.";

// What the review found in one answer. The names are those the log line shows.
struct ReplyFlags {
  bool internal_only = false;
  bool unfulfilled = false;
  bool deferral = false;
  bool unfulfilled_file = false;
  bool phantom_read = false;
  bool ungrounded_file = false;
  bool phantom_web = false;
  bool ungrounded_web = false;
  bool memory_regurgitation = false;
  bool degenerate = false;
  bool stub = false;

  bool any() const;
  bool operator==(const ReplyFlags&) const = default;
};

// What the review reads besides the answer's content (after text tool calls were taken out).
struct ReplyContext {
  std::string_view input;  // the request's "input"
  models::AgentMode mode = models::AgentMode::Ask;
  std::uint32_t iteration = 0;  // counting from 0
  std::uint64_t deliverables_written = 0;
  const std::vector<std::string>* action_titles = nullptr;
  const std::vector<CallHistoryEntry>* call_history = nullptr;
};

ReplyFlags review_reply(std::string_view content, const ReplyContext& context);

// The corrective notice for the flags: data grounding, web research, memory dumping, the file
// not saved and the answer's language come first, in this order; otherwise the plain request to
// finish the work.
std::string_view follow_through_notice(const ReplyFlags& flags);

// A nudge needs an iteration left after this one and a nudge left in the run.
bool nudge_allowed(std::uint32_t iteration, std::uint32_t max_iterations,
                   std::uint32_t follow_through_count);

// The final text of a flagged answer that may not be sent back: an answer that was only plan or
// thought markup, or a short one in the wrong script, gives the first thought of its plan.
std::string accepted_text(std::string_view content, const ReplyFlags& flags);

// Not blank and no thought left open.
bool is_usable_final_text(std::string_view text);

// The newest assistant message whose trimmed content is not empty, untrimmed; with
// `skip_open_thoughts` also one that does not begin with "<thought>".
std::optional<std::string> newest_assistant_text(
    const std::vector<providers::ChatMessage>& messages, bool skip_open_thoughts);

// The one call that asks for a summary: the whole conversation (the summary request already
// appended), no tools, a low temperature and a short answer.
providers::ChatRequest emergency_synthesis_request(std::string model, std::string system_prompt,
                                                   std::vector<providers::ChatMessage> messages);

// The review of one answer without tool calls, as the run applies it. A nudge appends the answer
// and the notice to the conversation and the run goes on with its next iteration; an accepted
// answer is appended too and `final_text` set, and the final answer check follows.
enum class ReplyVerdict { Nudged, Accepted };
ReplyVerdict review_candidate_answer(std::string_view run_id, std::string content,
                                     const ReplyContext& context, std::uint32_t max_iterations,
                                     std::uint32_t& follow_through_count, MessageHistory& history,
                                     std::string& final_text);

// The model call of the emergency synthesis: streamed like every other call of the run, but
// with no cache, no retry, no fallback and no run event.
using SynthesisCall = std::function<Result<models::ModelResponse>(providers::ChatRequest)>;

struct SynthesisSetup {
  std::string_view run_id;
  std::string_view model;
  std::string_view system_prompt;
  const CancelToken* cancel = nullptr;
  SynthesisCall call;
};

// Makes `final_text` usable: kept when it is, else the newest usable assistant text, else the
// emergency synthesis, else any assistant text, else the fallback answer. False when the run was
// cancelled while the synthesis ran: the run then ends as cancelled, whatever text it has.
bool settle_final_text(std::string& final_text, MessageHistory& history,
                       const SynthesisSetup& synthesis);

}  // namespace zept::runtime::execution
