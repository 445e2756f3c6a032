#pragma once

// The events the back end pushes to the front end, by name, each with its payload. Emitting never
// fails for the caller: an event that cannot be delivered (an invalid name, no window, a refused
// delivery) is dropped without a retry or a log line, and the caller's work goes on.

#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.hpp"
#include "events/sink.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"

namespace zept::events {

inline constexpr std::string_view k_run_event = "run:event";
inline constexpr std::string_view k_run_stream = "run:stream";
inline constexpr std::string_view k_run_question = "run:question";
inline constexpr std::string_view k_permission_request = "permission:request";
inline constexpr std::string_view k_project_files_updated = "project:files-updated";
inline constexpr std::string_view k_update_progress = "app:update-progress";
inline constexpr std::string_view k_update_ready = "app:update-ready";

// The shell accepts names made only of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Checks the name and hands name and payload text to the sink; failures are dropped.
void emit_json(EventSink& sink, std::string_view name, std::string_view payload_json);

void emit_run_event(EventSink& sink, const models::RunEvent& event);
void emit_run_stream(EventSink& sink, std::string_view run_id, std::string_view delta);
void emit_run_question(EventSink& sink, const QuestionPrompt& prompt);
void emit_permission_request(EventSink& sink, const PermissionRequest& request);
void emit_project_files_updated(EventSink& sink, std::string_view project_id,
                                const std::vector<models::ProjectFileRecord>& files);
void emit_update_progress(EventSink& sink, const UpdateProgress& progress);
// Once the downloaded update has been installed; the payload is null.
void emit_update_ready(EventSink& sink);

}  // namespace zept::events
