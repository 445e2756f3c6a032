#pragma once

// How a finished run's final text is shaped: the plan block in front of it, and the clean-up of
// lines in a script the user did not write in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/runs.hpp"

namespace zept::runtime::execution {

// "<plan>", the goal, one step per line and "</plan>" with an empty line after it: from the plan
// (a failed step stays "failed", every other one is written "completed"), else from the titles
// of the calls made (numbered from 1, under the goal "Reasoning & Task Execution"); empty with
// neither.
std::string plan_block(const std::optional<models::Plan>& plan,
                       const std::vector<std::string>& action_titles);

// When the input holds no Cyrillic letter (U+0400 to U+04FF) and the text does, every line made
// only of such letters and white space becomes empty and the text is trimmed; a clean-up that
// would leave nothing keeps the text as it was.
std::string clean_up_script(std::string_view input, std::string text);

}  // namespace zept::runtime::execution
