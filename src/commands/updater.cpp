/*
 * Finds a newer release, installs it in place and restarts the program. Check and installation
 * each build a fresh updater from the built-in configuration and look for the release themselves,
 * so no found update is kept between the two commands. Installation reports its progress and its
 * success as events through the application state. Restarting is a separate command, which first
 * winds down active runs and the write-ahead log.
 */
#include "commands/updater.hpp"

#include <atomic>
#include <chrono>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "commands/register.hpp"
#include "events/emit.hpp"
#include "shell/app_config.hpp"
#include "storage/db/database.hpp"
#include "updater/process_image.hpp"
#include "updater/updater.hpp"

namespace zept::commands::updater {

namespace {

constexpr std::string_view k_log_target = "zept_lib::commands::updater";
constexpr std::string_view k_no_release_text =
    "No release manifest (latest.json) found on GitHub Releases. Ensure a release is published "
    "and not in draft state.";
// Bounds how long a restart waits for cancelled runs; after it the restart goes on regardless.
constexpr auto k_run_stop_grace = std::chrono::seconds(5);

// A fresh updater from this run's configuration.
Result<zept::updater::Updater> create_updater() {
  auto config = shell::builtin_app_config().updater;
  // The version is parsed at run time, so a build whose version text cannot be parsed fails here,
  // before an updater exists.
  auto current = SemVer::parse(k_current_version);
  if (!current) return fail(AppError::plain("invalid version: " + std::string(k_current_version)));
  return zept::updater::Updater::create(
      {.endpoints = std::move(config.endpoints),
       .pubkey = std::move(config.pubkey),
       .ca_file = std::move(config.ca_file)},
      std::move(*current));
}

}  // namespace

Result<UpdateInfo> check_for_updates() {
  auto updater = create_updater();
  if (!updater) {
    log::warn(k_log_target, "Failed to initialize app updater: {}", updater.error().text());
    return fail(AppError::plain("Updater unavailable: " + updater.error().text()));
  }
  auto checked = updater->check();
  if (!checked) {
    log::warn(k_log_target, "Failed to check for updates: {}", checked.error().text);
    // When every endpoint answered not found, a text about publishing a release replaces the raw
    // error.
    if (checked.error().every_endpoint_not_found) {
      return fail(AppError::plain(std::string(k_no_release_text)));
    }
    return fail(AppError::plain("Check update failed: " + checked.error().text));
  }
  UpdateInfo info;
  info.current_version = std::string(k_current_version);
  // Success without an update is an ordinary answer: `available` stays false and only the current
  // version is filled in.
  if (!*checked) {
    log::info(k_log_target, "ZEPT is up to date (version: {})", k_current_version);
    return info;
  }
  // The first star unwraps the result, the second the optional inside it; both were tested above.
  const auto& update = **checked;
  info.available = true;
  info.target_version = update.version.to_string();
  info.release_notes = update.notes;
  if (update.published_at) {
    info.published_at = zept::updater::display_release_time(*update.published_at);
  }
  log::info(k_log_target, "New version available: {} (current: {})", *info.target_version,
            k_current_version);
  return info;
}

Result<void> download_and_install_update(app::AppState& state) {
  auto updater = create_updater();
  if (!updater) return fail(AppError::plain("Updater unavailable: " + updater.error().text()));
  auto checked = updater->check();
  if (!checked) return fail(AppError::plain("Failed to fetch update: " + checked.error().text));
  // Here a missing update is an error, unlike in the check, because there is nothing to install.
  if (!*checked) return fail(AppError::validation("No update available to install"));
  const auto& update = **checked;
  const std::string version = update.version.to_string();

  std::atomic<std::uint64_t> received{0};
  log::info(k_log_target, "Starting download for update: v{}", version);
  zept::updater::DownloadCallbacks callbacks{
      .on_piece =
          [&](std::uint64_t length, std::optional<std::uint64_t> total) {
            // `fetch_add` returns the count before the addition, so the length is added again:
            // with 300 bytes received, a piece of 200 reports 500.
            const std::uint64_t downloaded = received.fetch_add(length) + length;
            state.emit(events::k_update_progress,
                       json::to_json_text(events::make_update_progress(downloaded, total)));
          },
      .on_end =
          [] {
            log::info(k_log_target,
                      "Update download completed, extracting and verifying signature...");
          },
  };
  // The progress callback refers to `received` in this stack frame, so it must not be called after
  // this function returns.
  auto installed =
      updater->download_and_install(update, zept::updater::program_files(), callbacks);
  if (!installed) return fail(AppError::plain("Failed to install update: " + installed.error().text()));
  log::info(k_log_target, "Update v{} installed successfully in-place", version);
  state.emit(events::k_update_ready, "null");
  return {};
}

Result<void> restart_app(app::AppState& state) {
  log::info(k_log_target, "Gracefully restarting ZEPT for update installation...");
  // Runs are cancelled before the checkpoint so that their last writes can be part of it.
  if (const std::size_t active = state.active_run_count(); active > 0) {
    log::warn(k_log_target, "Restarting while {} agent run(s) are active; cancelling them cleanly",
              active);
    state.cancel_all_runs();
    (void)state.wait_until_no_active_runs(deadline_after(k_run_stop_grace));
  }
  // A truncating checkpoint leaves the write-ahead log empty, so the new process starts from the
  // database file alone; its outcome does not stop the restart.
  (void)state.db->with(
      [](sqlite::Connection& connection) { return connection.execute("PRAGMA wal_checkpoint(TRUNCATE);"); });
  auto restart = state.restarter();
  // Without a restarter this counts as success: the runs and the log have been dealt with, and the
  // process goes on.
  if (!restart) return {};
  return restart();
}

}  // namespace zept::commands::updater

namespace zept::commands {

void register_updater_commands(app::CommandTable& table) {
  using namespace app;
  table.add("check_for_updates", RunsOn::Task, [](Call& c) { c.run(updater::check_for_updates); });
  table.add("download_and_install_update", RunsOn::Task,
            [](Call& c) { c.run(updater::download_and_install_update, k_state); });
  table.add("restart_app", RunsOn::Thread, [](Call& c) { c.run(updater::restart_app, k_state); });
}

}  // namespace zept::commands
