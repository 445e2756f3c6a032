/*
 * Builds run, conversation and project records in memory from a few arguments, filling the other
 * fields they set with constants or text derived from the id. All times come from one base instant
 * plus an offset in seconds, so no record depends on the clock. Nothing is stored here.
 */
#pragma once

// Small builders of the records that storage tests write, with fixed times so that orders and
// stored texts are known.

#include <optional>
#include <string>

#include "base/time.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"

namespace zept::testing_support {

// 2024-05-01T10:00:00Z plus `seconds`.
inline Timestamp at(int seconds) {
  // An offset of 90 gives 10:01:30Z, and a negative one gives a time before the base.
  return *time::parse_rfc3339("2024-05-01T10:00:00Z") + std::chrono::seconds(seconds);
}

inline models::RunRecord make_run(std::string id, models::RunStatus status,
                                  std::optional<std::string> profile = std::nullopt,
                                  std::optional<std::string> conversation = std::nullopt,
                                  std::optional<std::string> project = std::nullopt,
                                  int created = 0) {
  models::RunRecord run;
  run.id = std::move(id);
  run.agent_id = "agent";
  run.conversation_id = std::move(conversation);
  run.project_id = std::move(project);
  run.status = status;
  // Reads run.id because the parameter `id` has already been moved from.
  run.input = "input of " + run.id;
  run.model_profile_id = std::move(profile);
  // Both times take the same offset, so a run looks untouched since its creation.
  run.created_at = at(created);
  run.updated_at = at(created);
  return run;
}

inline models::ConversationRecord make_conversation(std::string id,
                                                    std::optional<std::string> project,
                                                    int updated = 0) {
  models::ConversationRecord conversation;
  conversation.id = std::move(id);
  conversation.agent_id = "agent";
  conversation.project_id = std::move(project);
  conversation.title = "Title of " + conversation.id;
  conversation.created_at = at(0);
  // Only the update time varies, so records can be ordered by it while their creation times tie.
  conversation.updated_at = at(updated);
  return conversation;
}

inline models::ProjectRecord make_project(std::string id, std::string name, int updated = 0) {
  models::ProjectRecord project;
  project.id = std::move(id);
  project.name = std::move(name);
  project.directory_path = "/tmp/" + project.id;
  project.created_at = at(0);
  project.updated_at = at(updated);
  return project;
}

}  // namespace zept::testing_support
