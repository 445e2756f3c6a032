#pragma once

// An event sink for tests: records every event it is handed, in order, from any thread. With
// `refuse` set it records nothing and reports each delivery as failed, as a closed window would.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events/sink.hpp"

namespace zept::testing_support {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink : public events::EventSink {
 public:
  bool emit(std::string_view name, std::string_view payload_json) override {
    if (refuse)
      return false;
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), std::string(payload_json)});
    return true;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  std::atomic<bool> refuse = false;

 private:
  mutable std::mutex m_mutex;
  std::vector<RecordedEvent> m_events;
};

}  // namespace zept::testing_support
