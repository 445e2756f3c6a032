#include "commands/feedback.hpp"

#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"

namespace zept::commands::feedback {

namespace {
constexpr std::string_view k_log_target = "zept_lib::commands::feedback";
}  // namespace

Result<models::FeedbackRecord> submit_feedback(app::AppState& state,
                                               const models::SubmitFeedbackRequest& request) {
  const std::string_view message = text::trim_unicode(request.message);
  if (message.empty()) {
    return fail(AppError::validation("Feedback message must not be empty"));
  }
  models::FeedbackRecord record{
      .id = uuid::v4(),
      .rating = request.rating,
      // A category with any text is kept as the user wrote it, surrounding blanks included.
      .category = text::is_blank(request.category) ? std::string("general") : request.category,
      .message = std::string(message),
      .contact = std::nullopt,
      .created_at = time::now(),
  };
  if (request.contact) {
    const std::string_view contact = text::trim_unicode(*request.contact);
    if (!contact.empty())
      record.contact = std::string(contact);
  }
  ZEPT_TRY(storage::db::policy::insert_feedback(*state.db, record));
  log::info(k_log_target, "User feedback saved id={} category={}", record.id, record.category);
  return record;
}

}  // namespace zept::commands::feedback

namespace zept::commands {

void register_feedback_commands(app::CommandTable& table) {
  using namespace app;
  table.add("submit_feedback", RunsOn::Thread, [](Call& c) {
    c.run(feedback::submit_feedback, k_state, Arg<models::SubmitFeedbackRequest>{"request"});
  });
}

}  // namespace zept::commands
