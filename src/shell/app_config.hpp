#pragma once

// The application configuration compiled into the program and the application context built
// from it at start-up: identity, the main window, the updater plug-in's settings, the package
// info, the default window icon, the embedded front end and the runtime authority.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "shell/capabilities/command_access.hpp"
#include "shell/embedded/files.hpp"

namespace zept::shell {

// The window keys this shell applies. Windows opened later (print windows) use the same record.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "ZEPT";
  int width = 1280;
  int height = 800;
  std::optional<int> min_width = 960;
  std::optional<int> min_height = 600;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;  // unset: the build's default
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 text of a minisign public-key file
  std::string windows_install_mode = "passive";
  // A PEM file of the authorities the updater trusts in place of the system's; empty: the
  // system's. Not part of the plug-in configuration: only the environment sets it.
  std::string ca_file;
};

struct AppConfig {
  std::string product_name = "ZEPT";
  std::string version = "0.3.3";
  std::string identifier = "com.torvel.zept";
  std::string dev_url = "http://localhost:1420/";
  std::string frontend_dist = "../dist";
  std::vector<WindowConfig> windows;
  std::vector<std::string> icons;
  UpdaterConfig updater;
  // The plug-in configuration as the shell keeps it: an object keyed by plug-in name.
  json::Value plugins() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  const std::uint8_t* rgba;  // rows top to bottom, 4 bytes a pixel
  int width;
  int height;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  EmbeddedFiles embedded_files;
  std::shared_ptr<const RuntimeAuthority> authority;
};

// The configuration compiled into the program, with the updater's endpoint, key and trust store
// replaced for this run by the environment variables ZEPT_UPDATER_ENDPOINT, ZEPT_UPDATER_PUBKEY
// and ZEPT_UPDATER_CA_FILE where they are set and not empty.
AppConfig builtin_app_config();

// Fills the context from the configuration; fails when the development address is not an
// absolute URL or the version is not a semantic version.
Result<std::shared_ptr<const AppContext>> build_app_context(AppConfig config, EmbeddedFiles files);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. When the
// thread cannot be started, or the builder fails, one line goes to standard error and the
// process ends (exit code 101 for a failed builder).
std::shared_ptr<const AppContext> create_app_context();

}  // namespace zept::shell
