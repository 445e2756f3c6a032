#pragma once

// Feedback the user sends from the front end; it stays in the local database.

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/projects.hpp"

namespace zept::commands::feedback {

// Stores the entry under a new id and the current time: the message trimmed (it must not be
// blank), a blank category as "general", a blank contact as none; the rating as given.
Result<models::FeedbackRecord> submit_feedback(app::AppState& state,
                                               const models::SubmitFeedbackRequest& request);

}  // namespace zept::commands::feedback
