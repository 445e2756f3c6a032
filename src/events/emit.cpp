/*
 * Sends events to the front end through the sink it is given. The typed functions pair a fixed
 * event name with a payload, which is turned into JSON text and passed to one common exit. That
 * exit checks the name and hands both to the sink, so no caller learns whether the event arrived.
 */
#include "events/emit.hpp"

namespace zept::events {

namespace {

template <class Payload>
void emit_record(EventSink& sink, std::string_view name, const Payload& payload) {
  // The payload is serialized before the name is checked, so a rejected name still costs that
  // work.
  emit_json(sink, name, json::to_json_text(payload));
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  // Needed because the loop below would accept an empty name.
  if (name.empty())
    return false;
  for (char c : name) {
    // Explicit ranges keep the test independent of the locale and reject every byte outside ASCII.
    // "run:event" passes; "run.event" and "run event" do not.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed)
      return false;
  }
  return true;
}

void emit_json(EventSink& sink, std::string_view name, std::string_view payload_json) {
  if (!is_valid_event_name(name))
    return;
  // A failed delivery must never disturb the caller, so its result is deliberately ignored.
  (void)sink.emit(name, payload_json);
}

void emit_run_event(EventSink& sink, const models::RunEvent& event) {
  emit_record(sink, k_run_event, event);
}

void emit_run_stream(EventSink& sink, std::string_view run_id, std::string_view delta) {
  emit_record(sink, k_run_stream,
              RunStreamPayload{.run_id = std::string(run_id), .delta = std::string(delta)});
}

void emit_run_question(EventSink& sink, const QuestionPrompt& prompt) {
  emit_record(sink, k_run_question, prompt);
}

void emit_permission_request(EventSink& sink, const PermissionRequest& request) {
  emit_record(sink, k_permission_request, request);
}

void emit_project_files_updated(EventSink& sink, std::string_view project_id,
                                const std::vector<models::ProjectFileRecord>& files) {
  emit_record(sink, k_project_files_updated,
              ProjectFilesUpdatedPayload{.project_id = std::string(project_id), .files = files});
}

void emit_update_progress(EventSink& sink, const UpdateProgress& progress) {
  emit_record(sink, k_update_progress, progress);
}

void emit_update_ready(EventSink& sink) {
  // The payload is the JSON literal null, not an empty text, which would not be valid JSON.
  emit_json(sink, k_update_ready, "null");
}

}  // namespace zept::events
