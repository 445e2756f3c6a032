#pragma once

// How a run notices that its agent goes round in circles: a tool call it already made, with the
// same arguments, or turn after turn of failing tools. Each detection costs the run one of a few
// chances; the last one ends the iterations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "models/model_answer.hpp"

namespace zept::runtime::execution {

// Detections a run survives before its iterations end; the payload of the event names it.
inline constexpr std::uint32_t k_max_stagnations = 3;
// Turns in a row with a failed tool call that count as going nowhere.
inline constexpr std::uint32_t k_failures_counted_as_stagnation = 2;

// One tool call the run handled: the name as the model wrote it and its arguments as compact
// JSON. Object members are written in byte order of their names, so two calls whose arguments
// differ only in member order are the same call.
struct CallHistoryEntry {
  std::string name;
  std::string arguments;

  bool operator==(const CallHistoryEntry&) const = default;
};

CallHistoryEntry call_history_entry(const models::ToolCall& call);

// Why the answer's calls are a stagnation, if they are: consecutive failures win over a call
// already made; otherwise the first repeated call of the answer is named.
std::optional<std::string> stagnation_reason(const std::vector<models::ToolCall>& calls,
                                             const std::vector<CallHistoryEntry>& history,
                                             std::uint32_t consecutive_failures);

}  // namespace zept::runtime::execution
