#pragma once

// Agent and skill packages: the manifest records, their readers ("agent.yaml", "skill.yaml") and
// the content checks that decide whether a package may be installed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zept::packages::manifest {

struct PackageMetadata {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
};

struct AgentSection {
  std::string system_prompt;
  std::vector<std::string> skills;
  std::optional<std::string> role;
};

struct ModelsSection {
  std::vector<std::string> preferred;
};

struct SkillSection {
  std::string instructions;
};

struct AgentManifest {
  std::string name;
  std::string version;
  std::string package_type;  // the key `type`
  PackageMetadata metadata;
  AgentSection agent;
  std::vector<std::string> tools;
  std::vector<std::string> permissions;
  std::optional<ModelsSection> models;
};

struct SkillManifest {
  std::string name;
  std::string version;
  std::string package_type;  // the key `type`
  PackageMetadata metadata;
  SkillSection skill;
};

// Read a manifest file. A file that cannot be read is a Plain error with the system's text (a
// file that is not a regular file is refused before it is opened, so that a FIFO cannot hold the
// reader); one that is not UTF-8 is "stream did not contain valid UTF-8"; one above 1 MiB, or one
// whose shape is wrong, is a Validation error.
Result<AgentManifest> load_agent_manifest(const std::filesystem::path& path);
Result<SkillManifest> load_skill_manifest(const std::filesystem::path& path);

// The same readers over a text already in memory.
Result<AgentManifest> parse_agent_manifest(std::string_view text);
Result<SkillManifest> parse_skill_manifest(std::string_view text);

// The whole file as read, bounded and checked for UTF-8; the installation writes exactly this
// text, so that what is installed is what was validated.
Result<std::string> read_manifest_text(const std::filesystem::path& path);

// 1 to 64 characters: an ASCII lower-case letter or digit, then letters, digits, "-" or "_".
// Such a name is always one plain folder name.
bool validate_package_name(std::string_view name);

// The content rules, in order; the first that fails is the one Validation error.
Result<void> validate_agent_manifest(const AgentManifest& manifest);
Result<void> validate_skill_manifest(const SkillManifest& manifest);

}  // namespace zept::packages::manifest
