#pragma once

// The one way a run records a step: stored in `run_events` and pushed to the front end as
// "run:event". Recording never fails for the run: a storage failure leaves a gap in the stored
// sequence only, and the event is still emitted and returned.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "events/sink.hpp"
#include "models/runs.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

// `sequence` is the run's own counter; each call takes the value before its increment. `events`
// is the application handle: without one the event is stored and returned, not emitted.
models::RunEvent record_run_event(std::atomic<std::int64_t>& sequence,
                                  storage::db::Database& database, events::EventSink* events,
                                  std::string_view run_id, models::RunEventType event_type,
                                  json::Value payload);

}  // namespace zept::runtime::execution
