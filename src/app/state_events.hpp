#pragma once

// The application state as an event sink: each event goes to whatever sink the transport has set
// at the moment it is emitted, so that a run or a project watcher reaches the front end without
// holding a sink of its own. The state must outlive the adapter.

#include <string_view>

#include "app/state.hpp"
#include "events/sink.hpp"

namespace zept::app {

class StateEvents final : public events::EventSink {
 public:
  explicit StateEvents(AppState& state) : m_state(state) {}
  bool emit(std::string_view name, std::string_view payload_json) override {
    return m_state.emit(name, payload_json);
  }

 private:
  AppState& m_state;
};

}  // namespace zept::app
