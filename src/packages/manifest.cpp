/*
 * Reads a YAML manifest into a record in three stages: `read_manifest_text` yields bounded UTF-8
 * text, the parsers turn it into a `Node` tree and walk it, and the validators judge the content.
 * A parser lists its keys as `Field` entries whose `read` functions write straight into the
 * record; `read_mapping` finds the entry for a key and runs it. Parsing checks shape only, so a
 * parsed manifest may still have an empty or unusable name, and `validate_agent_manifest` or
 * `validate_skill_manifest` must pass before it is installed.
 */
#include "packages/manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <set>

#include "base/files.hpp"
#include "base/text.hpp"
#include "packages/yaml.hpp"
#include "storage/db/builtin/agents.hpp"

namespace zept::packages::manifest {

namespace {

constexpr std::size_t k_max_manifest_bytes = 1024 * 1024;

using yaml::Node;
using Kind = yaml::Node::Kind;

AppError invalid_type(const Node& found, std::string_view expected) {
  return AppError::validation(
      fmt::format("invalid type: {}, expected {}", yaml::describe(found), expected));
}

// One known key of a mapping and how its value is read.
struct Field {
  std::string_view key;
  bool required;
  // The functions made below hold references to what they fill, so the record must outlive the
  // `read_mapping` call.
  std::function<Result<void>(const Node&)> read;
};

// Keys in file order; unknown keys are skipped with their value; a known key twice is an error;
// the required keys are checked at the end, in the order the record declares them.
Result<void> read_mapping(const Node& mapping, std::initializer_list<Field> fields) {
  // Holds the keys of `fields` that were met; an unknown key is not recorded, so it may repeat
  // without an error.
  std::set<std::string_view> seen;
  // `children` alternates key and value: `a: 1` and `b: 2` make four children, and `i` takes the
  // values 0 and 2.
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const Node& key = mapping.children[i];
    if (key.kind != Kind::Scalar)
      continue;
    for (const Field& field : fields) {
      if (field.key != key.text)
        continue;
      if (!seen.insert(field.key).second) {
        return fail(AppError::validation(fmt::format("duplicate field `{}`", field.key)));
      }
      ZEPT_TRY(field.read(mapping.children[i + 1]));
      break;
    }
  }
  // Presence of the key is what counts: `name:` with nothing after it satisfies this check, and
  // the empty text is left to the validators.
  for (const Field& field : fields) {
    if (field.required && !seen.contains(field.key)) {
      return fail(AppError::validation(fmt::format("missing field `{}`", field.key)));
    }
  }
  return {};
}

// A section: a mapping, or nothing written (an empty mapping, which then misses its first
// required key).
Result<void> read_section(const Node& value, std::string_view expected,
                          std::initializer_list<Field> fields) {
  // `agent:` with nothing after it thus reports a missing `system_prompt`, while `agent: ~` is a
  // null, not a mapping, and reports an invalid type.
  if (value.kind == Kind::Empty)
    return read_mapping(Node{.kind = Kind::Mapping}, fields);
  if (value.kind != Kind::Mapping)
    return fail(invalid_type(value, expected));
  return read_mapping(value, fields);
}

// Any scalar, kept as written.
Result<std::string> scalar_text(const Node& value) {
  // Nothing written gives an empty string and a null word gives that word, so `version: null`
  // reads as the text `null`; `version: 1.10` keeps its last zero.
  if (value.kind == Kind::Mapping || value.kind == Kind::Sequence) {
    return fail(invalid_type(value, "a string"));
  }
  return value.text;
}

auto text(std::string& target) {
  return [&target](const Node& value) -> Result<void> {
    target = ZEPT_TRY(scalar_text(value));
    return {};
  };
}

auto optional_text(std::optional<std::string>& target) {
  return [&target](const Node& value) -> Result<void> {
    // Unlike in `text`, a null word means absent here. A quoted empty string is a scalar, so it is
    // present and empty.
    if (value.kind == Kind::Empty || value.kind == Kind::Null) {
      target.reset();
      return {};
    }
    target = ZEPT_TRY(scalar_text(value));
    return {};
  };
}

auto text_list(std::vector<std::string>& target) {
  return [&target](const Node& value) -> Result<void> {
    target.clear();
    // Nothing written is an empty list, but `tools: ~` and a lone `tools: web` are both refused: a
    // single word is not taken as a list of one.
    if (value.kind == Kind::Empty)
      return {};
    if (value.kind != Kind::Sequence)
      return fail(invalid_type(value, "a sequence"));
    for (const Node& item : value.children)
      target.push_back(ZEPT_TRY(scalar_text(item)));
    return {};
  };
}

auto metadata(PackageMetadata& target) {
  return [&target](const Node& value) {
    return read_section(value, "struct PackageMetadata",
                        {{"name", true, text(target.name)},
                         {"description", false, optional_text(target.description)},
                         {"icon", false, optional_text(target.icon)}});
  };
}

Result<Node> top_level(std::string_view text, std::string_view expected) {
  auto document = ZEPT_TRY(yaml::parse_document(text));
  // An empty document arrives from `parse_document` as an empty mapping, so an empty file passes
  // here and then fails with "missing field `name`".
  if (document.kind != Kind::Mapping)
    return fail(invalid_type(document, expected));
  return document;
}

// The seeding writes the built-in agents over their rows at every start, so a package under one
// of their ids would be lost without a word.
bool is_builtin_agent_id(std::string_view name) {
  for (const auto& agent : storage::db::builtin::builtin_agents()) {
    if (name == agent.id)
      return true;
  }
  return false;
}

}  // namespace

Result<std::string> read_manifest_text(const std::filesystem::path& path) {
  struct stat info {};
  // A link is refused as the package's other linked files are skipped: it could name any file
  // the user may read, and that file's text would be installed and shown as the package's.
  if (::lstat(path.c_str(), &info) != 0)
    return fail(AppError::from_errno(errno));
  if (!S_ISREG(info.st_mode)) {
    return fail(AppError::plain(fmt::format("not a regular file: {}", path.string())));
  }
  // An early refusal that spares the read; the size may change before the file is opened, so the
  // bytes read are measured again below.
  if (static_cast<std::uintmax_t>(info.st_size) > k_max_manifest_bytes) {
    return fail(AppError::validation("manifest too large (limit 1 MiB)"));
  }
  // Opened as every user's file is, so that a file swapped for a FIFO since the check cannot
  // hold the reader.
  auto file = ZEPT_TRY(files::RegularFile::open(path, files::RegularFile::Links::Refuse));
  // Asking for 1,048,577 bytes tells a file of exactly 1 MiB, which is accepted, from a longer
  // one, without reading the rest of it.
  auto content = ZEPT_TRY(file.read_up_to(k_max_manifest_bytes + 1));
  if (content.size() > k_max_manifest_bytes) {
    return fail(AppError::validation("manifest too large (limit 1 MiB)"));
  }
  if (!text::is_valid_utf8(content)) {
    return fail(AppError::plain("stream did not contain valid UTF-8"));
  }
  return content;
}

Result<AgentManifest> parse_agent_manifest(std::string_view source) {
  const Node document = ZEPT_TRY(top_level(source, "struct AgentManifest"));
  AgentManifest manifest;
  auto agent = [&](const Node& value) {
    return read_section(value, "struct AgentSection",
                        {{"system_prompt", true, text(manifest.agent.system_prompt)},
                         {"skills", false, text_list(manifest.agent.skills)},
                         {"role", false, optional_text(manifest.agent.role)}});
  };
  auto models = [&](const Node& value) -> Result<void> {
    // Optional as a whole: nothing written and the null words leave it absent.
    if (value.kind == Kind::Empty || value.kind == Kind::Null) {
      manifest.models.reset();
      return {};
    }
    if (value.kind != Kind::Mapping)
      return fail(invalid_type(value, "struct ModelsSection"));
    // `models: {}` gets here and leaves a section that is present with an empty list, unlike
    // `models:` alone, which leaves none.
    ModelsSection section;
    ZEPT_TRY(read_mapping(value, {{"preferred", false, text_list(section.preferred)}}));
    manifest.models = std::move(section);
    return {};
  };
  // The order of these entries decides which missing key is reported first; the order of the keys
  // in the file does not.
  ZEPT_TRY(read_mapping(document, {{"name", true, text(manifest.name)},
                                   {"version", true, text(manifest.version)},
                                   {"type", true, text(manifest.package_type)},
                                   {"metadata", true, metadata(manifest.metadata)},
                                   {"agent", true, agent},
                                   {"tools", false, text_list(manifest.tools)},
                                   {"permissions", false, text_list(manifest.permissions)},
                                   {"models", false, models}}));
  return manifest;
}

Result<SkillManifest> parse_skill_manifest(std::string_view source) {
  const Node document = ZEPT_TRY(top_level(source, "struct SkillManifest"));
  SkillManifest manifest;
  auto skill = [&](const Node& value) {
    return read_section(value, "struct SkillSection",
                        {{"instructions", true, text(manifest.skill.instructions)}});
  };
  ZEPT_TRY(read_mapping(document, {{"name", true, text(manifest.name)},
                                   {"version", true, text(manifest.version)},
                                   {"type", true, text(manifest.package_type)},
                                   {"metadata", true, metadata(manifest.metadata)},
                                   {"skill", true, skill}}));
  return manifest;
}

// No content check happens here, so the caller still has to validate. The installer calls the
// reader and the parser separately instead, as it needs the text to write the copy.
Result<AgentManifest> load_agent_manifest(const std::filesystem::path& path) {
  return parse_agent_manifest(ZEPT_TRY(read_manifest_text(path)));
}

Result<SkillManifest> load_skill_manifest(const std::filesystem::path& path) {
  return parse_skill_manifest(ZEPT_TRY(read_manifest_text(path)));
}

bool validate_package_name(std::string_view name) {
  if (name.empty() || name.size() > 64)
    return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character may not be `-` or `_`; since dots and slashes are refused at every
  // position, `..` cannot be a name.
  if (!lower_or_digit(name.front()))
    return false;
  for (const char c : name.substr(1)) {
    if (!lower_or_digit(c) && c != '-' && c != '_')
      return false;
  }
  return true;
}

Result<void> validate_agent_manifest(const AgentManifest& manifest) {
  if (manifest.package_type != "agent") {
    return fail(AppError::validation(
        fmt::format("expected type 'agent', got '{}'", manifest.package_type)));
  }
  if (!validate_package_name(manifest.name)) {
    return fail(AppError::validation(fmt::format("invalid agent name '{}'", manifest.name)));
  }
  if (is_builtin_agent_id(manifest.name)) {
    return fail(AppError::validation(
        fmt::format("agent name '{}' is reserved by a built-in agent", manifest.name)));
  }
  // Trimming serves the test only; the record keeps the text with its surrounding blanks.
  if (text::trim_unicode(manifest.version).empty()) {
    return fail(AppError::validation("version is required"));
  }
  if (text::trim_unicode(manifest.metadata.name).empty()) {
    return fail(AppError::validation("metadata.name is required"));
  }
  if (text::trim_unicode(manifest.agent.system_prompt).empty()) {
    return fail(AppError::validation("agent.system_prompt is required"));
  }
  return {};
}

Result<void> validate_skill_manifest(const SkillManifest& manifest) {
  if (manifest.package_type != "skill") {
    return fail(AppError::validation(
        fmt::format("expected type 'skill', got '{}'", manifest.package_type)));
  }
  // There is no check against the built-in ids, as that list holds agents and skills are stored by
  // a call of their own.
  if (!validate_package_name(manifest.name)) {
    return fail(AppError::validation(fmt::format("invalid skill name '{}'", manifest.name)));
  }
  if (text::trim_unicode(manifest.version).empty()) {
    return fail(AppError::validation("version is required"));
  }
  if (text::trim_unicode(manifest.skill.instructions).empty()) {
    return fail(AppError::validation("skill.instructions is required"));
  }
  return {};
}

}  // namespace zept::packages::manifest
