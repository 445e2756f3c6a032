#pragma once

// The payloads of the events pushed to the front end. They are only written, never read back,
// with every member present (null for an absent optional value) in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "models/projects.hpp"

namespace zept::events {

using json::field;

// A new piece of streamed answer text, to be appended to what came before.
struct RunStreamPayload {
  std::string run_id{};
  std::string delta{};

  static constexpr std::string_view k_name = "RunStreamPayload";
  static constexpr auto k_fields = std::make_tuple(field("runId", &RunStreamPayload::run_id),
                                                   field("delta", &RunStreamPayload::delta));
};

struct QuestionOption {
  std::string id{};
  std::string label{};
  std::optional<std::string> description{};
  bool is_recommended = false;

  static constexpr std::string_view k_name = "QuestionOption";
  static constexpr auto k_fields =
      std::make_tuple(field("id", &QuestionOption::id), field("label", &QuestionOption::label),
                      field("description", &QuestionOption::description),
                      field("isRecommended", &QuestionOption::is_recommended));
};

// A question a run puts to the user. The run loop also keeps it as a JSON value
// (`json::to_value`), whose members then come out sorted by name.
struct QuestionPrompt {
  std::string request_id{};
  std::string run_id{};
  std::string question{};
  std::optional<std::string> context{};
  std::vector<QuestionOption> options{};
  bool is_multi_select = false;
  bool allow_custom = false;
  std::optional<std::string> default_option_id{};

  static constexpr std::string_view k_name = "QuestionPrompt";
  static constexpr auto k_fields = std::make_tuple(
      field("requestId", &QuestionPrompt::request_id), field("runId", &QuestionPrompt::run_id),
      field("question", &QuestionPrompt::question), field("context", &QuestionPrompt::context),
      field("options", &QuestionPrompt::options),
      field("isMultiSelect", &QuestionPrompt::is_multi_select),
      field("allowCustom", &QuestionPrompt::allow_custom),
      field("defaultOptionId", &QuestionPrompt::default_option_id));
};

// A tool call that waits for the user's decision.
struct PermissionRequest {
  std::string request_id{};
  std::string run_id{};
  std::string tool{};
  json::Value args{};

  static constexpr std::string_view k_name = "PermissionRequest";
  static constexpr auto k_fields = std::make_tuple(
      field("requestId", &PermissionRequest::request_id),
      field("runId", &PermissionRequest::run_id), field("tool", &PermissionRequest::tool),
      field("args", &PermissionRequest::args));
};

struct ProjectFilesUpdatedPayload {
  std::string project_id{};
  std::vector<models::ProjectFileRecord> files{};

  static constexpr std::string_view k_name = "ProjectFilesUpdatedPayload";
  static constexpr auto k_fields =
      std::make_tuple(field("projectId", &ProjectFilesUpdatedPayload::project_id),
                      field("files", &ProjectFilesUpdatedPayload::files));
};

// Progress of an update download.
struct UpdateProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes{};
  std::optional<double> percent{};

  static constexpr std::string_view k_name = "UpdateProgress";
  static constexpr auto k_fields =
      std::make_tuple(field("downloadedBytes", &UpdateProgress::downloaded_bytes),
                      field("totalBytes", &UpdateProgress::total_bytes),
                      field("percent", &UpdateProgress::percent));
};

// The progress after `downloaded` bytes: no percentage without an announced size, 0 for an
// announced size of 0, else the share in per cent, never above 100.
UpdateProgress make_update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace zept::events
