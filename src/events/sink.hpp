#pragma once

// Where events for the front end go: the window, the browser bridge's event stream, standard error
// for the command line, or a recorder in tests. Emitting is fire-and-forget.

#include <string_view>

namespace zept::events {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event with its payload as compact JSON text. Returns false when it could not be
  // delivered; callers drop such failures.
  virtual bool emit(std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace zept::events
