#pragma once

// The program's own setup step and invoke handler, as the desktop window runs them, for the tests
// of the real window against the real back end. A test's own commands may come first: `own`
// takes a call and returns whether it answers it (the rest go to the back end).

#include <functional>
#include <memory>
#include <utility>

#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "shell/setup.hpp"

namespace zept::testing_support {

inline shell::SetupFn app_window_setup(std::function<bool(shell::Invocation&)> own = {}) {
  return
      [own = std::move(own)](std::shared_ptr<events::EventSink> events) -> Result<shell::InvokeFn> {
        auto built = app::setup();
        if (!built)
          return fail(built.error());
        std::shared_ptr<app::AppState> state = std::move(*built);
        state->set_event_sink(std::move(events));
        return [state, own](shell::Invocation call) {
          if (own && own(call))
            return;
          app::invoke(*state, std::move(call));
        };
      };
}

}  // namespace zept::testing_support
