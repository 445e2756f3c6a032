/*
 * Checks the application's built-in configuration and the context built from it. The configuration
 * is assembled anew on each call of builtin_app_config, which reads three environment variables
 * for the updater at that moment; the tests rely on this to see changed values without a restart.
 * A configuration then goes to build_app_context together with the embedded files, which yields
 * either a context or an error.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zept::shell {
namespace {

TEST(AppConfig, CarriesOneMainWindowAndTheUpdaterSettings) {
  auto config = builtin_app_config();
  EXPECT_EQ(config.product_name, "ZEPT");
  EXPECT_EQ(config.identifier, "com.torvel.zept");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "ZEPT");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 960);
  EXPECT_EQ(window.min_height, 600);
  // An absent maximum means that the window's size has no upper limit in the configuration.
  EXPECT_FALSE(window.max_width.has_value());
  EXPECT_FALSE(window.max_height.has_value());
  EXPECT_FALSE(window.center);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);

  auto plugins = config.plugins();
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  // Only the scheme and the end of the address are pinned, so the host can change without touching
  // this test.
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/alpha/latest.json"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
}

TEST(AppConfig, TheEnvironmentReplacesTheUpdaterSettingsForOneRun) {
  // Taken before any variable is set, as the reference for the case in which empty values fall
  // back.
  const auto built = builtin_app_config().updater;
  EXPECT_TRUE(built.ca_file.empty());
  struct Case {
    const char* endpoint;
    const char* pubkey;
    const char* ca_file;
  };
  const Case cases[] = {{"https://127.0.0.1:8443/alpha/latest.json", "a2V5", "/tmp/ca.pem"},
                        {"", "", ""}};
  for (const auto& c : cases) {
    // The last argument makes setenv replace an existing value; with 0, the second case would
    // still see the first one's settings.
    setenv("ZEPT_UPDATER_ENDPOINT", c.endpoint, 1);
    setenv("ZEPT_UPDATER_PUBKEY", c.pubkey, 1);
    setenv("ZEPT_UPDATER_CA_FILE", c.ca_file, 1);
    const auto updater = builtin_app_config().updater;
    // Empty values keep the build's settings.
    EXPECT_EQ(updater.endpoints,
              std::vector<std::string>{*c.endpoint ? c.endpoint : built.endpoints[0]});
    EXPECT_EQ(updater.pubkey, *c.pubkey ? c.pubkey : built.pubkey);
    // No fallback is needed in the expected value, because the built-in path is itself empty.
    EXPECT_EQ(updater.ca_file, c.ca_file);
    // The trust store is no key of the plug-in's configuration.
    EXPECT_EQ(builtin_app_config().plugins().at("updater").size(), 3u);
  }
  // The environment belongs to the whole process, so values left here would reach tests that run
  // later in it.
  unsetenv("ZEPT_UPDATER_ENDPOINT");
  unsetenv("ZEPT_UPDATER_PUBKEY");
  unsetenv("ZEPT_UPDATER_CA_FILE");
}

TEST(AppContext, IsBuiltFromTheConfigurationOrRefusesIt) {
  auto context = build_app_context(builtin_app_config(), EmbeddedFiles::builtin());
  ASSERT_TRUE(context.has_value());
  const auto& info = (*context)->package_info;
  EXPECT_EQ(info.version.to_string(), "0.3.3");
  EXPECT_EQ(info.authors, "TORVEL");
  EXPECT_EQ(info.description, "ZEPT \u2014 local-first AI agent desktop platform");
  EXPECT_EQ(info.crate_name, "zept");
  EXPECT_EQ((*context)->default_window_icon.width, 16);
  EXPECT_EQ((*context)->default_window_icon.height, 16);
  // The number of allowed entries is fixed, so adding or removing one means changing it here too.
  EXPECT_EQ((*context)->authority->table().allowed.size(), 104u);

  auto bad_version = builtin_app_config();
  bad_version.version = "0.3";
  EXPECT_FALSE(build_app_context(bad_version, EmbeddedFiles::builtin()).has_value());
  auto bad_address = builtin_app_config();
  bad_address.dev_url = "localhost:1420";
  EXPECT_FALSE(build_app_context(bad_address, EmbeddedFiles::builtin()).has_value());
}

}  // namespace
}  // namespace zept::shell
