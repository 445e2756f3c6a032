#pragma once

// The application state handed to every command: the database, the tool registry, the
// credential store, and the maps through which a running agent run meets the commands that steer
// it (cancel flags, pending permission requests, pending questions, project watchers). Each map
// and the registry have a mutex of their own; no operation holds two of them, none holds one
// across a wait, and replies are sent while the map's lock is held (a send never blocks).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/command_runner.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "events/sink.hpp"
#include "models/runs.hpp"
#include "security/keychain.hpp"
#include "tools/registry.hpp"

namespace zept::storage::db {
class Database;
}
namespace zept::memory {
class MemoryStore;
}

namespace zept::app {

// What the state keeps per watched project. Releasing it stops the file-system watcher and lets
// the watcher task go without aborting it; the task ends when it receives the shutdown signal.
struct ProjectWatcherHandle {
  std::optional<Oneshot<std::monostate>::Sender> shutdown;
  std::shared_ptr<void> watcher;
};

// What a transport with windows offers the commands that act on the calling window.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs a script in the web view of the window with that label.
  virtual Result<void> evaluate_script(std::string_view window_label, std::string_view script) = 0;
};

class AppState {
 public:
  // Registers the knowledge tools into the registry, attaches the credential store to the
  // database, and fails every run that an earlier process left live (a failure of that sweep is
  // ignored: the state is built regardless).
  AppState(std::shared_ptr<storage::db::Database> db, tools::ToolRegistry registry);
  // Cancels the active runs, waits for the commands still running, then lets the database go.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::shared_ptr<storage::db::Database> db;
  // The process's one memory store (none without a database), shared with the knowledge tools,
  // the memory commands and the runs.
  const std::shared_ptr<zept::memory::MemoryStore> memory;
  security::Keychain keychain;

  // Runs fn(registry) under the registry's lock.
  template <class Fn>
  auto with_tools(Fn&& fn) {
    std::lock_guard lock(m_tools_mutex);
    return std::forward<Fn>(fn)(m_tools);
  }

  // Active runs: run id to its cancel flag, which waits of the run can watch.
  std::shared_ptr<CancelToken> register_run(std::string run_id);
  bool cancel_run(std::string_view run_id);
  // Sets the cancel flag of every active run (the program is stopping); returns how many.
  std::size_t cancel_all_runs();
  void unregister_run(std::string_view run_id);
  bool is_run_active(std::string_view run_id);
  std::size_t active_run_count();
  // Waits until no run is active or the deadline has passed; true when none is active.
  bool wait_until_no_active_runs(Deadline deadline);

  // Pending permission requests: the reply channel of each tool call that waits for the user.
  void register_permission_request(std::string request_id, Oneshot<bool>::Sender reply);
  bool resolve_permission(std::string_view request_id, bool allow);
  // Drops a request whose run stopped waiting (cancelled), so that no entry outlives its run.
  void forget_permission_request(std::string_view request_id);

  // Pending questions: the reply channel of each question put to the user.
  void register_question(std::string request_id, Oneshot<models::UserQuestionAnswer>::Sender reply);
  // Hands the answer to the waiting run, removing its entry; false when nothing waited for it.
  bool resolve_question(models::UserQuestionAnswer answer);
  void forget_question(std::string_view request_id);

  // The last failed connection of each configured MCP server, by its configuration id, so that
  // a listing can say why a server is not connected: set when a connection fails, cleared
  // (nullopt) when one succeeds or the server is switched off or removed.
  void set_mcp_error(std::string_view server_id, std::optional<std::string> message);
  std::optional<std::string> mcp_error(std::string_view server_id);

  // Project watchers. `replace_project_watcher` stops the project's watcher, if any, and keeps
  // the new one, under one hold of the map's lock.
  void replace_project_watcher(std::string project_id, ProjectWatcherHandle handle);
  void stop_project_watcher(std::string_view project_id);

  // Events for the front end go to the sink that the transport set; without one they are dropped.
  void set_event_sink(std::shared_ptr<events::EventSink> sink);
  bool emit(std::string_view name, std::string_view payload_json);

  // The windows of the transport, when it has any.
  void set_window_host(std::shared_ptr<WindowHost> host);
  std::shared_ptr<WindowHost> window_host();

  // How the transport starts the program anew; it returns only when that fails. Under `zept
  // call` none is set: there is no application to restart.
  using Restarter = std::function<Result<void>()>;
  void set_restarter(Restarter restart);
  Restarter restarter();

  // A transport that nobody sits behind (`zept call`) says so with where a run's notes go:
  // a run there refuses what needs a confirmation and leaves questions unasked, and tells this
  // why, one line each. Unset (a window, `zept --serve`): runs wait for the user.
  using Notice = std::function<void(std::string_view line)>;
  void set_unattended(Notice tell);
  Notice unattended();

  CommandRunner& commands() { return m_commands; }

 private:
  std::mutex m_tools_mutex;
  tools::ToolRegistry m_tools;
  std::mutex m_runs_mutex;
  std::map<std::string, std::shared_ptr<CancelToken>, std::less<>> m_active_runs;
  std::condition_variable m_run_ended;
  std::mutex m_permissions_mutex;
  std::map<std::string, Oneshot<bool>::Sender, std::less<>> m_pending_permissions;
  std::mutex m_questions_mutex;
  std::map<std::string, Oneshot<models::UserQuestionAnswer>::Sender, std::less<>>
      m_pending_questions;
  std::mutex m_mcp_errors_mutex;
  std::map<std::string, std::string, std::less<>> m_mcp_errors;
  std::mutex m_transport_mutex;
  std::shared_ptr<events::EventSink> m_events;
  std::shared_ptr<WindowHost> m_windows;
  Restarter m_restarter;
  Notice m_unattended;
  // After the event sink, so that a watcher still running when the state goes away is stopped
  // while it can still emit.
  std::mutex m_watchers_mutex;
  std::map<std::string, ProjectWatcherHandle, std::less<>> m_project_watchers;
  // Last, so that it is destroyed first: no command runs while the fields above go away.
  CommandRunner m_commands;
};

}  // namespace zept::app
