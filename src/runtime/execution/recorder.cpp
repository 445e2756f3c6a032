#include "runtime/execution/recorder.hpp"

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "events/emit.hpp"
#include "storage/db/runs.hpp"

namespace zept::runtime::execution {

models::RunEvent record_run_event(std::atomic<std::int64_t>& sequence,
                                  storage::db::Database& database, events::EventSink* events,
                                  std::string_view run_id, models::RunEventType event_type,
                                  json::Value payload) {
  models::RunEvent event{
      .id = uuid::v4(),
      .run_id = std::string(run_id),
      .sequence = sequence.fetch_add(1),
      .event_type = event_type,
      .payload = std::move(payload),
      .created_at = time::now(),
  };
  // Stored first, so that what the front end sees is normally on disk already; a failed insert
  // must not stop the run.
  (void)storage::db::runs::insert_run_event(database, event);
  if (events != nullptr)
    events::emit_run_event(*events, event);
  return event;
}

}  // namespace zept::runtime::execution
