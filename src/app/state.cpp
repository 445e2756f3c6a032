/*
 * Holds the state that commands, runs and the transport share. Active runs, pending permissions,
 * pending questions, MCP errors, project watchers and transport hooks have a mutex per group, and
 * work that could block or call back is mostly moved outside it. A run registers for a cancel
 * token and unregisters at its end, which wakes whoever waits for the runs to finish. Permissions
 * and questions pair a request id with a one-shot sender: an answer sends through it and removes
 * the entry.
 */
#include "app/state.hpp"

#include <vector>

#include "memory/store.hpp"
#include "storage/db/database.hpp"
#include "storage/db/runs.hpp"
#include "tools/knowledge/knowledge_tools.hpp"

namespace zept::app {

namespace {

// A state without a database gets no memory store, and the constructor then leaves out the
// knowledge tools.
std::shared_ptr<zept::memory::MemoryStore> make_memory_store(
    const std::shared_ptr<storage::db::Database>& db) {
  if (!db)
    return nullptr;
  auto embedder = zept::memory::HashEmbedder::make(zept::memory::k_dimension);
  return std::make_shared<zept::memory::MemoryStore>(db, std::move(*embedder));
}

}  // namespace

// The memory store is built from the member db, since the parameter has been moved from by then;
// db must therefore stay declared before memory in the class.
AppState::AppState(std::shared_ptr<storage::db::Database> database, tools::ToolRegistry registry)
    : db(std::move(database)), memory(make_memory_store(db)), m_tools(std::move(registry)) {
  if (memory)
    tools::knowledge::register_knowledge_tools(m_tools, memory);
  keychain.attach_database(db);
  // Runs whose process has ended have no task and no reply channel any more; those of another
  // process still running on this home are left to it. The sweep covers runs that waited for an
  // answer too, so none stays waiting forever; its failure leaves those runs as they are and the
  // state is built regardless.
  if (db)
    (void)storage::db::runs::fail_interrupted_runs(*db);
}

// The command runner goes first and waits for the runs still going; they end "cancelled" now
// instead of running on while the program stops.
AppState::~AppState() {
  cancel_all_runs();
}

// The map and the caller share the token. Registering an id again replaces the token in the map,
// so a later cancel_run reaches the new one and no longer the earlier one.
std::shared_ptr<CancelToken> AppState::register_run(std::string run_id) {
  auto flag = std::make_shared<CancelToken>();
  std::lock_guard lock(m_runs_mutex);
  m_active_runs.insert_or_assign(std::move(run_id), flag);
  return flag;
}

// True means that the token was cancelled, not that the run has ended: the entry stays, and the
// run counts as active, until unregister_run.
bool AppState::cancel_run(std::string_view run_id) {
  std::lock_guard lock(m_runs_mutex);
  auto it = m_active_runs.find(run_id);
  if (it == m_active_runs.end())
    return false;
  it->second->cancel();
  return true;
}

void AppState::unregister_run(std::string_view run_id) {
  {
    std::lock_guard lock(m_runs_mutex);
    if (auto it = m_active_runs.find(run_id); it != m_active_runs.end())
      m_active_runs.erase(it);
  }
  // Sent even when the id was unknown, which does no harm because the waiter checks the map again.
  m_run_ended.notify_all();
}

bool AppState::is_run_active(std::string_view run_id) {
  std::lock_guard lock(m_runs_mutex);
  return m_active_runs.find(run_id) != m_active_runs.end();
}

std::size_t AppState::active_run_count() {
  std::lock_guard lock(m_runs_mutex);
  return m_active_runs.size();
}

// Works on a snapshot: a run registered after the copy is not cancelled. The shared pointers keep
// the tokens alive even if their runs unregister meanwhile, and the count returned is that of
// tokens cancelled, not of runs that have ended.
std::size_t AppState::cancel_all_runs() {
  std::vector<std::shared_ptr<CancelToken>> flags;
  {
    std::lock_guard lock(m_runs_mutex);
    for (auto& [id, flag] : m_active_runs)
      flags.push_back(flag);
  }
  // Outside the lock: a run woken by its flag may unregister itself at once.
  for (auto& flag : flags)
    flag->cancel();
  return flags.size();
}

// Cancels nothing itself, so a caller that wants the runs to stop calls cancel_all_runs first.
// Returns true at once when no run is active, and false if some remain at the deadline; the mutex
// is free during the wait, so runs can unregister.
bool AppState::wait_until_no_active_runs(Deadline deadline) {
  std::unique_lock lock(m_runs_mutex);
  return m_run_ended.wait_until(lock, deadline, [&] { return m_active_runs.empty(); });
}

void AppState::register_permission_request(std::string request_id, Oneshot<bool>::Sender reply) {
  std::lock_guard lock(m_permissions_mutex);
  // A sender replaced here is dropped, so its waiting side sees the channel closed.
  m_pending_permissions.insert_or_assign(std::move(request_id), std::move(reply));
}

// Lookup, send and removal happen under one lock, so of two answers to the same request the first
// is sent and the second gets false.
bool AppState::resolve_permission(std::string_view request_id, bool allow) {
  std::lock_guard lock(m_permissions_mutex);
  auto it = m_pending_permissions.find(request_id);
  if (it == m_pending_permissions.end())
    return false;
  it->second.send(allow);
  m_pending_permissions.erase(it);
  return true;
}

// Drops the sender without an answer; an id that was already resolved is simply not found.
void AppState::forget_permission_request(std::string_view request_id) {
  std::lock_guard lock(m_permissions_mutex);
  if (auto it = m_pending_permissions.find(request_id); it != m_pending_permissions.end()) {
    m_pending_permissions.erase(it);
  }
}

void AppState::register_question(std::string request_id,
                                 Oneshot<models::UserQuestionAnswer>::Sender reply) {
  std::lock_guard lock(m_questions_mutex);
  m_pending_questions.insert_or_assign(std::move(request_id), std::move(reply));
}

bool AppState::resolve_question(models::UserQuestionAnswer answer) {
  std::lock_guard lock(m_questions_mutex);
  auto it = m_pending_questions.find(answer.request_id);
  if (it == m_pending_questions.end())
    return false;
  // The answer, with the request id used for the lookup, is moved away here, so the entry is
  // erased through the iterator and not by id.
  it->second.send(std::move(answer));
  m_pending_questions.erase(it);
  return true;
}

void AppState::forget_question(std::string_view request_id) {
  std::lock_guard lock(m_questions_mutex);
  if (auto it = m_pending_questions.find(request_id); it != m_pending_questions.end()) {
    m_pending_questions.erase(it);
  }
}

// None clears the server's error and a message replaces the earlier one, so at most the latest is
// kept for each server.
void AppState::set_mcp_error(std::string_view server_id, std::optional<std::string> message) {
  std::lock_guard lock(m_mcp_errors_mutex);
  auto it = m_mcp_errors.find(server_id);
  if (!message) {
    if (it != m_mcp_errors.end())
      m_mcp_errors.erase(it);
  } else if (it != m_mcp_errors.end()) {
    it->second = std::move(*message);
  } else {
    m_mcp_errors.emplace(std::string(server_id), std::move(*message));
  }
}

std::optional<std::string> AppState::mcp_error(std::string_view server_id) {
  std::lock_guard lock(m_mcp_errors_mutex);
  auto it = m_mcp_errors.find(server_id);
  if (it == m_mcp_errors.end())
    return std::nullopt;
  return it->second;
}

void AppState::replace_project_watcher(std::string project_id, ProjectWatcherHandle handle) {
  // The replaced handle is let go after the lock: stopping a watcher waits for its threads.
  ProjectWatcherHandle replaced;
  {
    std::lock_guard lock(m_watchers_mutex);
    if (auto it = m_project_watchers.find(project_id); it != m_project_watchers.end()) {
      replaced = std::move(it->second);
      // The old entry has to go first, because emplace leaves an existing key as it is and the new
      // handle would not be stored.
      m_project_watchers.erase(it);
    }
    m_project_watchers.emplace(std::move(project_id), std::move(handle));
  }
  if (replaced.shutdown)
    replaced.shutdown->send(std::monostate{});
}

void AppState::stop_project_watcher(std::string_view project_id) {
  // Declared outside the locked block so that the handle is destroyed after the mutex is released,
  // as in replace_project_watcher.
  ProjectWatcherHandle stopped;
  {
    std::lock_guard lock(m_watchers_mutex);
    auto it = m_project_watchers.find(project_id);
    if (it == m_project_watchers.end())
      return;
    stopped = std::move(it->second);
    m_project_watchers.erase(it);
  }
  if (stopped.shutdown)
    stopped.shutdown->send(std::monostate{});
}

void AppState::set_event_sink(std::shared_ptr<events::EventSink> sink) {
  std::lock_guard lock(m_transport_mutex);
  m_events = std::move(sink);
}

bool AppState::emit(std::string_view name, std::string_view payload_json) {
  std::shared_ptr<events::EventSink> sink;
  {
    std::lock_guard lock(m_transport_mutex);
    // The copy keeps the sink alive through the call below even if set_event_sink replaces it
    // meanwhile, and the sink runs without the mutex, so it may call back into the transport
    // setters.
    sink = m_events;
  }
  return sink != nullptr && sink->emit(name, payload_json);
}

void AppState::set_window_host(std::shared_ptr<WindowHost> host) {
  std::lock_guard lock(m_transport_mutex);
  m_windows = std::move(host);
}

void AppState::set_restarter(Restarter restart) {
  std::lock_guard lock(m_transport_mutex);
  m_restarter = std::move(restart);
}

// Returns a copy, so the caller invokes it without holding the mutex; a later set_restarter does
// not change a copy already taken.
AppState::Restarter AppState::restarter() {
  std::lock_guard lock(m_transport_mutex);
  return m_restarter;
}

void AppState::set_unattended(Notice tell) {
  std::lock_guard lock(m_transport_mutex);
  m_unattended = std::move(tell);
}

AppState::Notice AppState::unattended() {
  std::lock_guard lock(m_transport_mutex);
  return m_unattended;
}

// The shared pointer returned keeps the host alive for the caller after a replacement; it is null
// until a host is set.
std::shared_ptr<WindowHost> AppState::window_host() {
  std::lock_guard lock(m_transport_mutex);
  return m_windows;
}

}  // namespace zept::app
