#pragma once

// The update commands: whether a newer release exists, its download and in-place installation
// with progress events, and the restart that lets an installed update take effect.

#include <optional>
#include <string>

#include "app/state.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace zept::commands::updater {

// The running version, as the update check compares releases against it.
inline constexpr std::string_view k_current_version = ZEPT_VERSION;

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> target_version;
  std::optional<std::string> release_notes;
  std::optional<std::string> published_at;

  static constexpr std::string_view k_name = "UpdateInfo";
  static constexpr auto k_fields =
      std::make_tuple(json::field("available", &UpdateInfo::available),
                      json::field("currentVersion", &UpdateInfo::current_version),
                      json::field("targetVersion", &UpdateInfo::target_version),
                      json::field("releaseNotes", &UpdateInfo::release_notes),
                      json::field("publishedAt", &UpdateInfo::published_at));
};

Result<UpdateInfo> check_for_updates();

// Checks again, downloads the newer release's package with an "app:update-progress" event per
// piece, verifies and installs it over the running executable, then emits "app:update-ready".
Result<void> download_and_install_update(app::AppState& state);

// Cancels the active runs (waiting up to 5 s for them), flushes the write-ahead log into the
// database and starts the program anew. Returns only where nothing can be restarted (`zept
// call`) or when the restart fails.
Result<void> restart_app(app::AppState& state);

}  // namespace zept::commands::updater
