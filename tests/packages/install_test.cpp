// install_agent_package through the invoke handler, on real package folders in a temporary home.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace zept::packages {
namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;
using testing_support::write_file_text;

// Several values probe how the manifest is read: the unquoted 1.10 must stay text and not become
// the number 1.1, the prompt keeps its outer spaces, permissions has no value, and the skills list
// holds a duplicate and a name that is not installed.
constexpr std::string_view k_agent_yaml =
    "name: writer\n"
    "version: 1.10\n"
    "type: agent\n"
    "metadata:\n"
    "  name: Writer\n"
    "  description: null\n"
    "  icon: pen\n"
    "  author: someone\n"
    "agent:\n"
    "  system_prompt: \" Write well. \"\n"
    "  skills: [writing-editor, not-installed, writing-editor]\n"
    "tools: [filesystem_read_file]\n"
    "permissions:\n"
    "models:\n"
    "  preferred: [openai-gpt4o-mini, local-llama]\n";

// Each test gets its own home and source folder, built before SetUp opens the application state.
// m_state is declared last so that it is destroyed first, before the home that holds its database.
class InstallPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }

  testing_support::Answer install(const fs::path& folder) {
    auto payload = json::Value::object();
    payload["path"] = folder.string();
    return invoke_command(m_state.get(), "install_agent_package", payload);
  }
  // Reads the database file with the sqlite3 tool and not through m_state, so only what was really
  // stored is seen. The output keeps its closing newline.
  std::string sql(const std::string& statement) {
    return testing_support::run_sqlite3(m_home.database_path(), statement).output;
  }
  fs::path packages() const { return m_home.data_dir() / "packages"; }
  // Looks one level deep; the set makes comparisons independent of the order in which the folder
  // is listed.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing_support::TempHome m_home;
  testing_support::TempDir m_source;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(InstallPackage, AnAgentLandsWithItsTextFilesAndItsRow) {
  const fs::path package = m_source.path() / "writer";
  write_file_text(package / "agent.yaml", k_agent_yaml);
  // agent.yaml wins when both manifests are present, and skill.yaml is then copied like the other
  // text files.
  write_file_text(package / "skill.yaml", "not read: the package is an agent\n");
  write_file_text(package / "README.MD", "readme");
  write_file_text(package / "notes.Txt", "notes");
  write_file_text(package / "logo.png", "png");
  write_file_text(package / "run.sh", "echo");
  write_file_text(package / "examples" / "one.md", "example");
  write_file_text(m_source.path() / "outside.md", "secret");
  // Both links bear a .md name, so a check of the extension alone would let them through and copy
  // a file from outside the package.
  fs::create_symlink(m_source.path() / "outside.md", package / "linked.md");
  fs::create_directory_symlink(package / "examples", package / "folder.md");
  // Opening a FIFO for reading normally blocks until a writer comes, so it has to be skipped by
  // its type despite the .txt name.
  ASSERT_EQ(::mkfifo((package / "pipe.txt").c_str(), 0600), 0);

  EXPECT_EQ(ok_of(install(package)), "\"writer\"");
  const fs::path installed = packages() / "writer";
  EXPECT_EQ(names_in(installed),
            (std::set<std::string>{"agent.yaml", "skill.yaml", "README.MD", "notes.Txt"}));
  EXPECT_EQ(testing_support::read_file_text(installed / "agent.yaml"), k_agent_yaml);

  // quote() tells a stored NULL from an empty string. The skills list is stored as written,
  // duplicate and unknown name included, and the two closing 1s say that both times are equal on a
  // first installation and that the creation time ends in a UTC offset.
  EXPECT_EQ(sql(".mode list\nSELECT name, quote(description), version, icon, quote(role), "
                "system_instructions, skills_json, tools_json, knowledge_sources_json, "
                "model_preferences_json, permissions_json, output_formats_json, package_path, "
                "created_at = updated_at, created_at LIKE '%+00:00' FROM agents "
                "WHERE id = 'writer';"),
            "Writer|NULL|1.10|pen|NULL| Write well. |"
            "[\"writing-editor\",\"not-installed\",\"writing-editor\"]|"
            "[\"filesystem_read_file\"]|[]|[\"openai-gpt4o-mini\",\"local-llama\"]|[]|[]|" +
                installed.string() + "|1|1\n");
  // The link table, unlike the stored list, holds one row for the repeated skill and none for the
  // missing one.
  EXPECT_EQ(sql("SELECT skill_id FROM agent_skills WHERE agent_id = 'writer';"),
            "writing-editor\n");

  // A second installation keeps the creation time and the files the package no longer has.
  const std::string first =
      sql("SELECT created_at || ' ' || updated_at FROM agents "
          "WHERE id = 'writer';");
  fs::remove(package / "notes.Txt");
  EXPECT_EQ(ok_of(install(package)), "\"writer\"");
  const std::string second =
      sql("SELECT created_at || ' ' || updated_at FROM agents "
          "WHERE id = 'writer';");
  EXPECT_EQ(second.substr(0, second.find(' ')), first.substr(0, first.find(' ')));
  // The creation times were just compared as equal, so the difference must come from updated_at.
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(installed / "notes.Txt"));
}

TEST_F(InstallPackage, ASkillLandsInTheSkillsFolder) {
  const fs::path package = m_source.path() / "pkg";
  write_file_text(package / "skill.yaml",
                  "name: writer\nversion: 2\ntype: skill\nmetadata:\n  name: Writer\n"
                  "  icon: pen\nskill:\n  instructions: Edit.\n");
  EXPECT_EQ(ok_of(install(package)), "\"writer\"");
  // A skill goes under skills, not packages, so a skill and an agent may both be called writer, as
  // they are further down.
  EXPECT_TRUE(fs::exists(m_home.data_dir() / "skills" / "writer" / "skill.yaml"));
  EXPECT_EQ(sql("SELECT name, quote(description), version, instructions, package_path FROM "
                "skills WHERE id = 'writer';"),
            "Writer|NULL|2|Edit.|" + (m_home.data_dir() / "skills" / "writer").string() + "\n");

  // The skill now exists, so a new installation of an agent listing it links it.
  const fs::path agent = m_source.path() / "agent";
  std::string yaml(k_agent_yaml);
  // 13 is the length of not-installed, so that list entry alone is swapped for the new skill's id.
  yaml.replace(yaml.find("not-installed"), 13, "writer");
  write_file_text(agent / "agent.yaml", yaml);
  EXPECT_EQ(ok_of(install(agent)), "\"writer\"");
  EXPECT_EQ(sql("SELECT skill_id FROM agent_skills WHERE agent_id = 'writer' ORDER BY 1;"),
            "writer\nwriting-editor\n");
}

TEST_F(InstallPackage, FailuresLeaveNeitherFolderNorRow) {
  struct Case {
    std::string name;
    std::string agent_yaml;  // empty: no agent.yaml
    std::string error;
  };
  const std::string good(k_agent_yaml);
  // Replaces the first occurrence only. The fragment must be in the manifest: otherwise find gives
  // npos and replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // An empty text writes no manifest at all, while a lone newline writes one that fails on its
  // first missing field. The name becomes both the installed folder's name and the row's id, so
  // one holding ../ must be refused, as must the id of a built-in agent.
  const Case cases[] = {
      {"no-manifest", "", "validation error: package must contain agent.yaml or skill.yaml"},
      {"empty", "\n", "validation error: missing field `name`"},
      {"type", with("type: agent", "type: Agent"),
       "validation error: expected type 'agent', got 'Agent'"},
      {"reserved", with("name: writer", "name: assistant-agent"),
       "validation error: agent name 'assistant-agent' is reserved by a built-in agent"},
      {"escape", with("name: writer", "name: ../writer"),
       "validation error: invalid agent name '../writer'"},
      {"blank-version", with("version: 1.10", "version: \"  \""),
       "validation error: version is required"},
  };
  // Read before the attempts, to show afterwards that the refused reserved name left the built-in
  // row unchanged.
  const std::string builtin_before =
      sql("SELECT name, system_instructions FROM agents WHERE id = 'assistant-agent';");
  for (const auto& c : cases) {
    const fs::path package = m_source.path() / c.name;
    fs::create_directories(package);
    write_file_text(package / "README.md", "readme");
    if (!c.agent_yaml.empty())
      write_file_text(package / "agent.yaml", c.agent_yaml);
    EXPECT_EQ(error_of(install(package)), c.error) << c.name;
  }
  // A path naming the manifest itself has no manifest inside it.
  EXPECT_EQ(error_of(install(m_source.path() / "type" / "agent.yaml")),
            "validation error: package must contain agent.yaml or skill.yaml");

  const fs::path large = m_source.path() / "large";
  write_file_text(large / "agent.yaml", good);
  // One byte over 16 MiB, 16777217 bytes, beside a valid manifest, so the size is the only ground
  // for refusal. The temporary stream closes at the end of the statement, which writes the bytes
  // out before the installation reads them.
  std::ofstream(large / "README.md", std::ios::binary) << std::string(16 * 1024 * 1024 + 1, 'x');
  EXPECT_EQ(error_of(install(large)), "validation error: package too large: README.md");

  // A FIFO in the manifest's place is refused at once, not waited on.
  const fs::path fifo = m_source.path() / "fifo";
  fs::create_directories(fifo);
  ASSERT_EQ(::mkfifo((fifo / "agent.yaml").c_str(), 0600), 0);
  EXPECT_EQ(error_of(install(fifo)), "not a regular file: " + (fifo / "agent.yaml").string());

  EXPECT_FALSE(fs::exists(packages()));
  EXPECT_EQ(sql("SELECT count(*) FROM agents WHERE package_path IS NOT NULL;"), "0\n");
  EXPECT_EQ(sql("SELECT name, system_instructions FROM agents WHERE id = 'assistant-agent';"),
            builtin_before);
}

// Installed files are the user's alone, as everything in the application folder is, also when an
// earlier installation left them readable by others.
TEST_F(InstallPackage, InstalledFilesAreOnlyTheOwners) {
  const fs::path package = m_source.path() / "writer";
  write_file_text(package / "agent.yaml", k_agent_yaml);
  write_file_text(package / "README.md", "readme");
  // lstat reports on a link itself, not its target, and the mask drops the file type bits. ASSERT
  // would not compile here, because it returns without a value from a lambda that returns the
  // mode.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  const fs::path installed = packages() / "writer";
  // The first round installs into a fresh home. The second installs over the modes loosened at the
  // end of the first, so the same checks prove that they are tightened again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ok_of(install(package)), "\"writer\"");
    EXPECT_EQ(mode(packages()), 0700u);
    EXPECT_EQ(mode(installed), 0700u);
    EXPECT_EQ(mode(installed / "agent.yaml"), 0600u);
    EXPECT_EQ(mode(installed / "README.md"), 0600u);
    fs::permissions(installed, fs::perms(0755));
    fs::permissions(installed / "README.md", fs::perms(0644));
    if (round == 0) {
      // Written in the first round only, so its mode after the loop is the work of the second
      // installation, although the package has no such file.
      write_file_text(installed / "left-by-an-older-version.md", "old");
      fs::permissions(installed / "left-by-an-older-version.md", fs::perms(0644));
    }
  }
  EXPECT_EQ(mode(installed / "left-by-an-older-version.md"), 0600u);
  write_file_text(m_source.path() / "skill" / "skill.yaml",
                  "name: editor\nversion: 2\ntype: skill\nmetadata:\n  name: Editor\n"
                  "skill:\n  instructions: Edit.\n");
  EXPECT_EQ(ok_of(install(m_source.path() / "skill")), "\"editor\"");
  EXPECT_EQ(mode(m_home.data_dir() / "skills"), 0700u);
  EXPECT_EQ(mode(m_home.data_dir() / "skills/editor"), 0700u);
  EXPECT_EQ(mode(m_home.data_dir() / "skills/editor/skill.yaml"), 0600u);
}

// A manifest that is a link is refused as every other linked file of a package is skipped: the
// link could name any file the user may read.
TEST_F(InstallPackage, ALinkedManifestIsRefused) {
  // The target is a valid manifest, so the refusal can only be for the link.
  write_file_text(m_source.path() / "elsewhere.yaml", k_agent_yaml);
  for (const char* manifest : {"agent.yaml", "skill.yaml"}) {
    const fs::path package = m_source.path() / manifest / "pkg";
    fs::create_directories(package);
    fs::create_symlink(m_source.path() / "elsewhere.yaml", package / manifest);
    EXPECT_EQ(error_of(install(package)), "not a regular file: " + (package / manifest).string())
        << manifest;
  }
  // A link that leads nowhere is refused the same way, not taken for a missing manifest.
  const fs::path dangling = m_source.path() / "dangling";
  fs::create_directories(dangling);
  // fs::exists follows links and reports a dangling one as absent, so telling this case from a
  // missing manifest takes the status of the link itself.
  fs::create_symlink(m_source.path() / "missing.yaml", dangling / "agent.yaml");
  EXPECT_EQ(error_of(install(dangling)),
            "not a regular file: " + (dangling / "agent.yaml").string());
  EXPECT_FALSE(fs::exists(packages()));
  EXPECT_EQ(sql("SELECT count(*) FROM agents WHERE package_path IS NOT NULL;"), "0\n");
}

TEST_F(InstallPackage, WithoutAHomeTheStoredPathIsRelative) {
  const fs::path package = m_source.path() / "pkg";
  write_file_text(package / "skill.yaml",
                  "name: rel\nversion: 1\ntype: skill\nmetadata:\n  name: R\n"
                  "skill:\n  instructions: x\n");
  // The current directory and HOME belong to the whole process, so both are put back before the
  // checks that follow the installation.
  const fs::path previous = fs::current_path();
  fs::current_path(m_source.path());
  // A home of "." is what the last fallback gives: folder and stored path are then relative to
  // the current directory.
  setenv("HOME", ".", 1);
  // EXPECT and not ASSERT, because a failure here must still reach the two lines that restore the
  // process. The row goes to the database opened in SetUp, which is why it is read back from the
  // temporary home.
  EXPECT_EQ(ok_of(install(package)), "\"rel\"");
  setenv("HOME", m_home.path().c_str(), 1);
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(m_source.path() / ".zept" / "skills" / "rel" / "skill.yaml"));
  EXPECT_EQ(sql("SELECT package_path FROM skills WHERE id = 'rel';"), "./.zept/skills/rel\n");
}

}  // namespace
}  // namespace zept::packages
