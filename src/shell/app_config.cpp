/*
 * Builds the application context from compiled-in defaults and a few environment overrides.
 * create_app_context() starts a thread that passes builtin_app_config() to build_app_context(),
 * which checks the configuration, resolves the front end's permissions and packs everything into
 * one object shared as const. build_app_context() reports a bad configuration as an error;
 * create_app_context() ends the process on it, so its callers always get a context.
 */
#include "shell/app_config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zept::shell {
namespace {

#ifndef ZEPT_UPDATER_ENDPOINT
// A build may define this name itself; at run time the environment variable of the same name wins
// over both.
#define ZEPT_UPDATER_ENDPOINT "https://updates.torvel.invalid/alpha/latest.json"
#endif
#ifndef ZEPT_UPDATER_PUBKEY
#define ZEPT_UPDATER_PUBKEY                                                                      \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDQ4MzI4MUY4MEEwRkYxMgpSV1FTLzZDQUh5aURS" \
  "QTZtK3A2OXhCN1E3QmlvYmRzZ3lLQWp0TjZ5bjNUbEpSU1ZnT29VL1RYbQo="
#endif

constexpr int k_icon_size = 16;

// The default window icon: a white "Z" on a rounded teal square, drawn once at compile time.
constexpr std::array<std::uint8_t, k_icon_size * k_icon_size * 4> make_icon() {
  // Zero-filled, so the corner pixels skipped below keep alpha 0 and stay transparent.
  std::array<std::uint8_t, k_icon_size * k_icon_size * 4> px{};
  for (int y = 0; y < k_icon_size; ++y) {
    for (int x = 0; x < k_icon_size; ++x) {
      // Four bytes a pixel, row by row: x = 3, y = 2 starts at (2 * 16 + 3) * 4 = 140.
      auto* p = &px[(y * k_icon_size + x) * 4];
      bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      if (corner)
        continue;  // transparent
      bool bar = (y >= 3 && y <= 4) || (y >= 11 && y <= 12);
      // Two pixels wide, running from upper right to lower left between the bars: x is 10 and 11
      // at y = 5, and 5 and 6 at y = 10.
      bool diagonal = y > 4 && y < 11 && (x + y == 15 || x + y == 16);
      bool glyph = x >= 3 && x <= 12 && (bar || diagonal);
      p[0] = glyph ? 255 : 18;
      p[1] = glyph ? 255 : 110;
      p[2] = glyph ? 255 : 120;
      p[3] = 255;
    }
  }
  return px;
}
// Static storage matters here: WindowIcon keeps a bare pointer to these bytes and does not own
// them.
constexpr auto k_icon_pixels = make_icon();

// An absolute URL: a scheme of letters, digits, "+", "-" or ".", then "://" and a host.
bool is_absolute_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == 0 || colon == std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok)
      return false;
  }
  auto rest = url.substr(colon + 3);
  return !rest.empty() && rest[0] != '/';
}

// The value of an environment variable, or the build's value when it is unset or empty.
std::string from_environment(const char* name, std::string build_value) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(build_value);
}

}  // namespace

json::Value AppConfig::plugins() const {
  return json::Value::object({{"updater",
                               {{"endpoints", updater.endpoints},
                                {"pubkey", updater.pubkey},
                                {"windows", {{"installMode", updater.windows_install_mode}}}}}});
}

AppConfig builtin_app_config() {
  AppConfig config;
  config.windows.push_back(WindowConfig{});
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  // The text becomes one endpoint as it stands; a list in the variable is not split.
  config.updater.endpoints = {from_environment("ZEPT_UPDATER_ENDPOINT", ZEPT_UPDATER_ENDPOINT)};
  config.updater.pubkey = from_environment("ZEPT_UPDATER_PUBKEY", ZEPT_UPDATER_PUBKEY);
  config.updater.ca_file = from_environment("ZEPT_UPDATER_CA_FILE", "");
  return config;
}

Result<std::shared_ptr<const AppContext>> build_app_context(AppConfig config, EmbeddedFiles files) {
  if (!is_absolute_url(config.dev_url)) {
    return fail(AppError::plain("invalid development address: " + config.dev_url));
  }
  auto version = SemVer::parse(config.version);
  if (!version)
    return fail(AppError::plain("invalid version: " + config.version));
  // Copies the product name out of the configuration, which is moved away further down.
  PackageInfo info{config.product_name, *version, "TORVEL",
                   "ZEPT \u2014 local-first AI agent desktop platform", "zept"};
  auto catalogue = build_permission_catalogue();
  // Resolved before the next statement moves the catalogue into the authority.
  auto table = resolve_capability(catalogue, frontend_capability());
  auto authority = std::make_shared<const RuntimeAuthority>(std::move(catalogue), std::move(table));
  return std::make_shared<const AppContext>(AppContext{
      std::move(config), std::move(info),
      WindowIcon{k_icon_pixels.data(), k_icon_size, k_icon_size}, files, std::move(authority)});
}

std::shared_ptr<const AppContext> create_app_context() {
  struct Job {
    // Only a placeholder until the thread stores the real outcome.
    Result<std::shared_ptr<const AppContext>> result = fail(AppError::plain("not run"));
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        // Linux limits a thread name to 15 characters; this one has 12.
        pthread_setname_np(pthread_self(), "zept-gen-ctx");
        auto* j = static_cast<Job*>(arg);
        j->result = build_app_context(builtin_app_config(), EmbeddedFiles::builtin());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno, so rc is what strerror needs.
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  // The thread writes into job, which lives on this stack, so it must have ended before the result
  // is read or the function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n",
                 job.result.error().text().c_str());
    std::exit(101);
  }
  return *job.result;
}

}  // namespace zept::shell
