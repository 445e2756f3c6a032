/*
 * Hands paths and URLs to the desktop. Paths are made absolute, checked to exist and turned into
 * file URIs, while a URL goes on only if the authority's "opener" scope lets it through. Both end
 * in launch_default, which also serves as the fallback when no file manager answers over D-Bus.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "base/descendants.hpp"

namespace zept::shell {
namespace {

// Consumes the error: the message is copied before the free, and null gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr)
    g_error_free(error);
  return text;
}

Result<void> launch_default(const std::string& uri) {
  // GLib needs this to be null before a call that may set it.
  GError* error = nullptr;
  // The application opened for the user is the user's: marked so, it stays when the program ends.
  GAppLaunchContext* context = g_app_launch_context_new();
  g_app_launch_context_setenv(context, process::k_child_tag_variable,
                              process::k_released_child_tag);
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched)
    return fail(AppError::plain("Failed to open " + uri + ": " + take_error(error)));
  return {};
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  std::string text = uri;
  g_free(uri);
  return text;
}

}  // namespace

Result<void> open_path(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) {
    return fail(AppError::plain("path does not exist: " + path));
  }
  return launch_default(file_uri(absolute));
}

// Deny wins over allow, and an empty allow list refuses every URL. Entries without a string "url"
// match nothing.
bool scope_allows_url(const ScopeLists& scope, std::string_view url) {
  auto matches = [&](const std::vector<json::Value>& entries) {
    for (const auto& entry : entries) {
      auto pattern = entry.find("url");
      if (pattern != entry.end() && pattern->is_string() &&
          glob_matches(pattern->get_ref<const std::string&>(), url)) {
        return true;
      }
    }
    return false;
  };
  return matches(scope.allow) && !matches(scope.deny);
}

Result<void> open_url(const RuntimeAuthority& authority, std::string_view url) {
  if (!scope_allows_url(authority.global_scope("opener"), url)) {
    return fail(AppError::plain("Not allowed to open url " + std::string(url)));
  }
  return launch_default(std::string(url));
}

Result<void> reveal_item_in_dir(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) {
    return fail(AppError::plain("path does not exist: " + path));
  }
  const std::string item_uri = file_uri(absolute);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    const char* uris[] = {item_uri.c_str(), nullptr};
    // Blocks for up to 5000 ms. The call takes over the floating argument tuple, so only the reply
    // needs releasing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  // The D-Bus error is dropped because the fallback's result is what counts: for "/tmp/a.txt" it
  // opens "/tmp".
  if (error != nullptr)
    g_error_free(error);
  return launch_default(file_uri(absolute.parent_path()));
}

}  // namespace zept::shell
