#pragma once

// A fresh home with the application state, and the project commands called through the invoke
// handler as the front end calls them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "support/invoke.hpp"
#include "support/temp_home.hpp"

namespace zept::testing_support {

class ProjectCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    m_home_path = std::filesystem::canonical(m_home.path());
  }

  Answer call(std::string_view command, json::Value payload = json::Value::object()) {
    return invoke_command(m_state.get(), command, std::move(payload));
  }
  json::Value ok_json(std::string_view command, json::Value payload = json::Value::object()) {
    const std::string text = ok_of(call(command, std::move(payload)));
    auto parsed = json::parse_text(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(json::Value());
  }
  std::string error(std::string_view command, json::Value payload = json::Value::object()) {
    return error_of(call(command, std::move(payload)));
  }

  // Creates a project over `folder` (below the home folder when relative) with its zones.
  std::string make_project(const std::string& folder = "work/p") {
    const auto path =
        folder.starts_with('/') ? std::filesystem::path(folder) : m_home_path / folder;
    auto project = ok_json("create_project", {{"name", "P"}, {"directoryPath", path.string()}});
    EXPECT_TRUE(ok_of(call("scaffold_project_directory", {{"directoryPath", path.string()}})) ==
                "null");
    m_root = path;
    return project.value("id", "");
  }

  TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
  std::filesystem::path m_home_path;
  std::filesystem::path m_root;
};

}  // namespace zept::testing_support
