#pragma once

// The records that the project, memory, knowledge, feedback and status commands exchange with the
// front end. All are written with their members in declared order and null for an absent optional
// value; only the three request records are read from the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "models/enums.hpp"
#include "models/model_answer.hpp"

namespace zept::models {

using json::field;

// One project: a workspace folder with its harness settings (a row of `projects`).
struct ProjectRecord {
  std::string id{};
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> agent_id{};
  std::optional<std::string> model_profile_id{};
  std::optional<std::string> template_id{};
  std::string directory_path{};
  HarnessScope harness_scope = HarnessScope::ProjectOnly;
  bool allow_internet = false;
  bool allow_os_filesystem = false;
  bool allow_shell = false;
  bool allow_mcp = false;
  std::optional<std::uint64_t> token_budget_warning_threshold{};
  std::optional<double> cost_budget_usd_threshold{};
  Timestamp created_at{};
  Timestamp updated_at{};

  static constexpr std::string_view k_name = "ProjectRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ProjectRecord::id), field("name", &ProjectRecord::name),
      field("description", &ProjectRecord::description), field("agentId", &ProjectRecord::agent_id),
      field("modelProfileId", &ProjectRecord::model_profile_id),
      field("templateId", &ProjectRecord::template_id),
      field("directoryPath", &ProjectRecord::directory_path),
      field("harnessScope", &ProjectRecord::harness_scope),
      field("allowInternet", &ProjectRecord::allow_internet),
      field("allowOsFilesystem", &ProjectRecord::allow_os_filesystem),
      field("allowShell", &ProjectRecord::allow_shell),
      field("allowMcp", &ProjectRecord::allow_mcp),
      field("tokenBudgetWarningThreshold", &ProjectRecord::token_budget_warning_threshold),
      field("costBudgetUsdThreshold", &ProjectRecord::cost_budget_usd_threshold),
      field("createdAt", &ProjectRecord::created_at),
      field("updatedAt", &ProjectRecord::updated_at));
};

// One file of a project's file index (a row of `project_files`).
struct ProjectFileRecord {
  std::string id{};
  std::string project_id{};
  ProjectFileZone zone = ProjectFileZone::Workings;
  std::string relative_path{};
  std::int64_t size_bytes = 0;
  std::optional<std::string> mime_type{};
  // The index synchronisation never computes a checksum; it stays null in what it writes.
  std::optional<std::string> checksum{};
  Timestamp created_at{};
  Timestamp updated_at{};

  static constexpr std::string_view k_name = "ProjectFileRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ProjectFileRecord::id), field("projectId", &ProjectFileRecord::project_id),
      field("zone", &ProjectFileRecord::zone),
      field("relativePath", &ProjectFileRecord::relative_path),
      field("sizeBytes", &ProjectFileRecord::size_bytes),
      field("mimeType", &ProjectFileRecord::mime_type),
      field("checksum", &ProjectFileRecord::checksum),
      field("createdAt", &ProjectFileRecord::created_at),
      field("updatedAt", &ProjectFileRecord::updated_at));
};

// A project with its files split by zone.
struct ProjectDetail {
  ProjectRecord project{};
  std::vector<ProjectFileRecord> input_files{};
  std::vector<ProjectFileRecord> workings_files{};
  std::vector<ProjectFileRecord> output_files{};
  // The project's folder is not at its stored path (moved, renamed or deleted).
  bool folder_missing = false;

  static constexpr std::string_view k_name = "ProjectDetail";
  static constexpr auto k_fields = std::make_tuple(
      field("project", &ProjectDetail::project), field("inputFiles", &ProjectDetail::input_files),
      field("workingsFiles", &ProjectDetail::workings_files),
      field("outputFiles", &ProjectDetail::output_files),
      field("folderMissing", &ProjectDetail::folder_missing));
};

// Splits a project's file list by zone, moving each record into its zone's list; each zone keeps
// the order of the list.
ProjectDetail make_project_detail(ProjectRecord project, std::vector<ProjectFileRecord> files);
// The answer of the detail command: the record, or the text null for an unknown project.
std::string project_detail_to_json_text(const std::optional<ProjectDetail>& detail);

// One entry of the semantic memory.
struct MemoryRecord {
  std::string key{};
  // Null when the stored text is not valid JSON.
  json::Value value{};
  Timestamp created_at{};
  Timestamp updated_at{};

  static constexpr std::string_view k_name = "MemoryRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("key", &MemoryRecord::key), field("value", &MemoryRecord::value),
      field("createdAt", &MemoryRecord::created_at), field("updatedAt", &MemoryRecord::updated_at));
};

// One entry found by a similarity search; a higher score is closer.
struct MemorySearchHit {
  std::string key{};
  json::Value value{};
  float score = 0.0f;
  Timestamp created_at{};
  Timestamp updated_at{};

  static constexpr std::string_view k_name = "MemorySearchHit";
  static constexpr auto k_fields = std::make_tuple(
      field("key", &MemorySearchHit::key), field("value", &MemorySearchHit::value),
      field("score", &MemorySearchHit::score), field("createdAt", &MemorySearchHit::created_at),
      field("updatedAt", &MemorySearchHit::updated_at));
};

// One memory to store under its key. `value` must be present, but null is a value like any other.
struct UpsertMemoryRequest {
  std::string key{};
  json::Value value{};

  static constexpr std::string_view k_name = "UpsertMemoryRequest";
  static constexpr auto k_fields = std::make_tuple(field("key", &UpsertMemoryRequest::key),
                                                   field("value", &UpsertMemoryRequest::value));
};

// A text for the knowledge distiller, with the prompt that goes with it.
struct IngestKnowledgeRequest {
  std::optional<std::string> project_id{};
  std::optional<std::string> agent_id{};
  std::string prompt{};
  std::string content{};

  static constexpr std::string_view k_name = "IngestKnowledgeRequest";
  static constexpr auto k_fields =
      std::make_tuple(field("projectId", &IngestKnowledgeRequest::project_id),
                      field("agentId", &IngestKnowledgeRequest::agent_id),
                      field("prompt", &IngestKnowledgeRequest::prompt),
                      field("content", &IngestKnowledgeRequest::content));
};

// One distilled knowledge item.
struct KnowledgeRecord {
  std::string key{};
  std::string title{};
  std::string content{};
  std::vector<std::string> tags{};

  static constexpr std::string_view k_name = "KnowledgeRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("key", &KnowledgeRecord::key), field("title", &KnowledgeRecord::title),
      field("content", &KnowledgeRecord::content), field("tags", &KnowledgeRecord::tags));
};

struct IngestKnowledgeResult {
  std::uint64_t count = 0;
  std::vector<std::string> keys{};
  std::vector<KnowledgeRecord> items{};

  static constexpr std::string_view k_name = "IngestKnowledgeResult";
  static constexpr auto k_fields = std::make_tuple(field("count", &IngestKnowledgeResult::count),
                                                   field("keys", &IngestKnowledgeResult::keys),
                                                   field("items", &IngestKnowledgeResult::items));
};

// One feedback entry (a row of `user_feedback`); it has no update time.
struct FeedbackRecord {
  std::string id{};
  std::optional<std::uint8_t> rating{};
  std::string category{};
  std::string message{};
  std::optional<std::string> contact{};
  Timestamp created_at{};

  static constexpr std::string_view k_name = "FeedbackRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &FeedbackRecord::id), field("rating", &FeedbackRecord::rating),
      field("category", &FeedbackRecord::category), field("message", &FeedbackRecord::message),
      field("contact", &FeedbackRecord::contact), field("createdAt", &FeedbackRecord::created_at));
};

// The feedback as the user sent it; the command trims and defaults it before storing.
struct SubmitFeedbackRequest {
  std::optional<std::uint8_t> rating{};
  std::string category{};
  std::string message{};
  std::optional<std::string> contact{};

  static constexpr std::string_view k_name = "SubmitFeedbackRequest";
  static constexpr auto k_fields =
      std::make_tuple(field("rating", &SubmitFeedbackRequest::rating),
                      field("category", &SubmitFeedbackRequest::category),
                      field("message", &SubmitFeedbackRequest::message),
                      field("contact", &SubmitFeedbackRequest::contact));
};

struct RuntimeStatus {
  std::string version{};
  std::uint64_t active_runs = 0;
  std::string db_path{};
  std::uint64_t tools_registered = 0;

  static constexpr std::string_view k_name = "RuntimeStatus";
  static constexpr auto k_fields = std::make_tuple(
      field("version", &RuntimeStatus::version), field("activeRuns", &RuntimeStatus::active_runs),
      field("dbPath", &RuntimeStatus::db_path),
      field("toolsRegistered", &RuntimeStatus::tools_registered));
};

// The text items the context engine extracted from a list of paths, in the order of the paths.
struct ContextPreview {
  std::vector<ContextItem> items{};
  // "<n> context item(s)"; the context engine always sets it.
  std::optional<std::string> summary{};
  // True when redaction rules changed the text of at least one item.
  bool redacted = false;

  static constexpr std::string_view k_name = "ContextPreview";
  static constexpr auto k_fields = std::make_tuple(field("items", &ContextPreview::items),
                                                   field("summary", &ContextPreview::summary),
                                                   field("redacted", &ContextPreview::redacted));
};

struct UpdateInfo {
  bool available = false;
  std::string current_version{};
  std::optional<std::string> target_version{};
  std::optional<std::string> release_notes{};
  // The updater writes this in its own plain date-time form; it is carried here as text.
  std::optional<std::string> published_at{};

  static constexpr std::string_view k_name = "UpdateInfo";
  static constexpr auto k_fields =
      std::make_tuple(field("available", &UpdateInfo::available),
                      field("currentVersion", &UpdateInfo::current_version),
                      field("targetVersion", &UpdateInfo::target_version),
                      field("releaseNotes", &UpdateInfo::release_notes),
                      field("publishedAt", &UpdateInfo::published_at));
};

// What the front end needs to know about printing to PDF on this platform. A default-constructed
// record holds the facts of this Linux build: pages are printed through WebKitGTK, whose print
// dialog saves PDF files with its "Print to File" printer, and the shell offers no programmatic
// path to PDF.
struct PdfPlatformInfo {
  std::string os = "linux";
  std::string webview_engine = "WebKitGTK";
  bool supports_programmatic_pdf = false;
  bool supports_page_numbers = false;
  std::string save_as_pdf_method = "Print dialog \u2192 'Print to File'";

  static constexpr std::string_view k_name = "PdfPlatformInfo";
  static constexpr auto k_fields = std::make_tuple(
      field("os", &PdfPlatformInfo::os), field("webview_engine", &PdfPlatformInfo::webview_engine),
      field("supports_programmatic_pdf", &PdfPlatformInfo::supports_programmatic_pdf),
      field("supports_page_numbers", &PdfPlatformInfo::supports_page_numbers),
      field("save_as_pdf_method", &PdfPlatformInfo::save_as_pdf_method));
};

}  // namespace zept::models
