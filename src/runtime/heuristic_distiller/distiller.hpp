#pragma once

// Turns a model's answer (with the prompt that produced it) into one knowledge item for the
// memory store, locally and with fixed rules: agent markup and the pleasantries that open and
// close an answer are stripped, a title and up to six keyword tags are derived, and a unique key
// is made. It never fails, and its work grows linearly with the size of the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/projects.hpp"

namespace zept::runtime::heuristic_distiller {

// Empty, or one record keyed "project:{project}:knowledge:{slug}:{id}" (with a project) or
// "global:knowledge:{slug}:{id}", the id being the first 8 characters of a new UUID.
std::vector<models::KnowledgeRecord> distill(std::string_view prompt, std::string_view content,
                                             const std::optional<std::string>& project_id);

// The text without plan, thought, step, goal and tool-call markup, without the opening and
// closing lines of conversation, each line trimmed.
std::string clean_model_output(std::string_view text);

// Every alphabetic or numeric character kept (only A to Z lower-cased), every other character
// one space.
std::string normalize_text_for_keywords(std::string_view text);

}  // namespace zept::runtime::heuristic_distiller
