/*
 * Builds the callbacks through which a run asks its user and withdraws a request. They capture the
 * state by reference and the sink as a plain pointer, so both must outlive them.
 */
#include "commands/run_prompts.hpp"

#include "events/emit.hpp"

namespace zept::commands {

runtime::execution::UserPrompts user_prompts_for(app::AppState& state, events::EventSink* events) {
  runtime::execution::UserPrompts prompts;
  prompts.ask_permission = [&state, events](const events::PermissionRequest& request) {
    auto [sender, receiver] = Oneshot<bool>::make();
    // Registered before the event goes out, so a quick answer finds its channel.
    state.register_permission_request(request.request_id, std::move(sender));
    if (events != nullptr) events::emit_permission_request(*events, request);
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(receiver);
  };
  prompts.forget_permission = [&state](std::string_view request_id) {
    state.forget_permission_request(request_id);
  };
  prompts.ask_question = [&state, events](const events::QuestionPrompt& prompt) {
    auto [sender, receiver] = Oneshot<models::UserQuestionAnswer>::make();
    state.register_question(prompt.request_id, std::move(sender));
    if (events != nullptr) events::emit_run_question(*events, prompt);
    return std::move(receiver);
  };
  prompts.forget_question = [&state](std::string_view request_id) {
    state.forget_question(request_id);
  };
  return prompts;
}

}  // namespace zept::commands
