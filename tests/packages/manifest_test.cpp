// Manifest reading and validation: the YAML shapes of both formats and the content rules.

#include "packages/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::packages::manifest {
namespace {

// The text stops after the metadata block, at the top level of the mapping, so a test can append
// further top-level keys. Without an agent section it is refused for the missing field `agent`.
constexpr std::string_view k_agent_head =
    "name: writer\nversion: 1.0\ntype: agent\nmetadata:\n  name: Writer\n";

// An agent manifest: the text and the error of reading and validating it (empty: accepted).
struct AgentCase {
  std::string yaml;
  std::string error;
};

// Parsing comes first and its error returns at once, because validation needs a parsed manifest. A
// text with both a shape fault and a rule fault therefore reports only the shape fault. An
// accepted manifest gives the empty string, which a case writes as "".
std::string check_agent(std::string_view yaml) {
  auto parsed = parse_agent_manifest(yaml);
  if (!parsed)
    return parsed.error().display();
  auto valid = validate_agent_manifest(*parsed);
  return valid ? std::string() : valid.error().display();
}

TEST(AgentManifest, ShapesAndRulesGiveTheirMessages) {
  // The head is copied into a std::string because a string_view cannot be joined to a literal with
  // `+`.
  const std::string head(k_agent_head);
  // This is the smallest agent section that is accepted, so a case built on head + body fails only
  // through what it adds.
  const std::string body = "agent:\n  system_prompt: Write.\n";
  // An `agent:` with nothing after it is read as an empty section and fails on its first missing
  // field, while an explicit `~` is refused as a unit value. Where several rules are broken, the
  // expected text fixes the order: the case with a blank version, name and prompt must report the
  // version. The name of 65 letters is one over the limit, and blank includes U+3000 and U+00A0.
  // Unknown keys are accepted at the top level and inside the agent section.
  const AgentCase cases[] = {
      {"", "validation error: missing field `name`"},
      {"# only a comment\n", "validation error: missing field `name`"},
      {head, "validation error: missing field `agent`"},
      {head + "agent:\n", "validation error: missing field `system_prompt`"},
      {head + "agent: ~\n",
       "validation error: invalid type: unit value, expected struct AgentSection"},
      {head + "agent: [a]\n",
       "validation error: invalid type: sequence, expected struct AgentSection"},
      {head + body + "name: writer\n", "validation error: duplicate field `name`"},
      {head + "agent:\n  system_prompt: a\n  system_prompt: a\n",
       "validation error: duplicate field `system_prompt`"},
      {head + body + "tools: ~\n",
       "validation error: invalid type: unit value, expected a sequence"},
      {head + body + "tools: null\n",
       "validation error: invalid type: unit value, expected a sequence"},
      {head + body + "tools: read\n",
       "validation error: invalid type: string \"read\", expected a sequence"},
      {head + body + "tools:\n  - [a]\n",
       "validation error: invalid type: sequence, expected a string"},
      {head + body + "tools: {a: 1}\n", "validation error: invalid type: map, expected a sequence"},
      {head + body + "models: 3\n",
       "validation error: invalid type: string \"3\", expected struct ModelsSection"},
      {"name: writer\nversion: [1]\n",
       "validation error: invalid type: sequence, expected a string"},
      {"- a\n", "validation error: invalid type: sequence, expected struct AgentManifest"},
      {"a: 1\n---\nb: 2\n",
       "validation error: deserializing from YAML containing more than one document is not "
       "supported"},
      {"name: writer\nversion: 1.0\ntype: agent\nmetadata:\n  description: x\n" + body,
       "validation error: missing field `name`"},
      {"name: writer\nversion: 1.0\ntype: Agent\nmetadata:\n  name: W\n" + body,
       "validation error: expected type 'agent', got 'Agent'"},
      {"name: writer\nversion: 1.0\ntype: \" agent\"\nmetadata:\n  name: W\n" + body,
       "validation error: expected type 'agent', got ' agent'"},
      {"name: " + std::string(65, 'a') + "\nversion: 1\ntype: agent\nmetadata:\n  name: W\n" + body,
       "validation error: invalid agent name '" + std::string(65, 'a') + "'"},
      {"name: |\n  writer\nversion: 1\ntype: agent\nmetadata:\n  name: W\n" + body,
       "validation error: invalid agent name 'writer\n'"},
      {"name: ../x\nversion: 1\ntype: agent\nmetadata:\n  name: W\n" + body,
       "validation error: invalid agent name '../x'"},
      {"name: assistant-agent\nversion: 1\ntype: agent\nmetadata:\n  name: W\n" + body,
       "validation error: agent name 'assistant-agent' is reserved by a built-in agent"},
      {"name: writer\nversion: \" \t\"\ntype: agent\nmetadata:\n  name: \"\"\nagent:\n  "
       "system_prompt: \"\"\n",
       "validation error: version is required"},
      {"name: writer\nversion: 1\ntype: agent\nmetadata:\n  name: \"\u3000\"\n" + body,
       "validation error: metadata.name is required"},
      {head + "agent:\n  system_prompt: \"\u00a0\u00a0\"\n",
       "validation error: agent.system_prompt is required"},
      {head + body, ""},
      {head + body + "author: {nested: [1, {deep: x}]}\nmetadata_extra: 1\n", ""},
      {head + "agent:\n  system_prompt: a\n  licence: MIT\n", ""},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the manifest text is printed to show which one failed.
    EXPECT_EQ(check_agent(c.yaml), c.error) << c.yaml;
  }
}

TEST(AgentManifest, ValuesAreKeptAsWritten) {
  // One manifest mixes the forms a value can take: plain and quoted null, a key with nothing after
  // it, `~`, and list items that look like a boolean and a number.
  auto parsed = parse_agent_manifest(
      "name: writer\nversion: 1.10\ntype: agent\n"
      "metadata:\n  name: Writer\n  description: null\n  icon: \"null\"\n"
      "agent:\n  system_prompt: \" Write. \"\n  skills:\n  role: ~\n"
      "tools: [true, 2, x]\npermissions:\nmodels: {}\n");
  ASSERT_TRUE(parsed) << parsed.error().display();
  // The version has to stay text: read as a number, 1.10 would become 1.1.
  EXPECT_EQ(parsed->version, "1.10");
  EXPECT_EQ(parsed->metadata.description, std::nullopt);
  // Quotes make it the four-letter word, while the plain null of the description above means no
  // value.
  EXPECT_EQ(parsed->metadata.icon, "null");
  // The spaces around the prompt stay, although a prompt made only of blanks is refused by
  // validation.
  EXPECT_EQ(parsed->agent.system_prompt, " Write. ");
  // A list key with nothing after it gives an empty list, unlike `tools: ~`, which is refused.
  EXPECT_TRUE(parsed->agent.skills.empty());
  EXPECT_EQ(parsed->agent.role, std::nullopt);
  EXPECT_EQ(parsed->tools, (std::vector<std::string>{"true", "2", "x"}));
  EXPECT_TRUE(parsed->permissions.empty());
  // An empty map still counts as a present section, in contrast to the forms in the loop below.
  // The assertion also guards the dereference that follows.
  ASSERT_TRUE(parsed->models);
  EXPECT_TRUE(parsed->models->preferred.empty());

  // For the optional models section, an empty value, `~`, `NULL` and a missing key all mean
  // absent. The required agent section refuses the `~`.
  for (const char* absent : {"models:\n", "models: ~\n", "models: NULL\n", ""}) {
    auto without =
        parse_agent_manifest(std::string(k_agent_head) + "agent:\n  system_prompt: a\n" + absent);
    ASSERT_TRUE(without) << absent;
    EXPECT_FALSE(without->models) << absent;
  }

  // Aliases are resolved for a single string and for a whole list, so ordinary reuse must keep
  // working beside the limit that the next test checks.
  auto aliased = parse_agent_manifest(std::string(k_agent_head) +
                                      "agent:\n  system_prompt: &p Write.\n  role: *p\n"
                                      "tools: &t [a, b]\npermissions: *t\n");
  ASSERT_TRUE(aliased) << aliased.error().display();
  EXPECT_EQ(aliased->agent.role, "Write.");
  EXPECT_EQ(aliased->permissions, (std::vector<std::string>{"a", "b"}));
}

TEST(AgentManifest, AnAliasBombIsRefusedWithoutExpandingIt) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char previous = 'a';
  // Each list from b to k holds ten aliases of the list before it. The ten x of a become 100 in b
  // and, after ten such steps, 10^11 in k, from a text of well under a kilobyte.
  for (char name = 'b'; name <= 'k'; ++name) {
    bomb += std::string(1, name) + ": &" + name + " [";
    // The first item gets no comma, so the pass for b writes `*a, *a, ...` with ten aliases in
    // all.
    for (int i = 0; i < 10; ++i)
      bomb += std::string(i ? ", *" : "*") + previous;
    bomb += "]\n";
    previous = name;
  }
  // None of the keys a to k is a manifest field, yet the error is not a missing `name`: the
  // complexity check decides before the fields are looked at.
  EXPECT_EQ(check_agent(bomb), "validation error: manifest too complex");

  // The 70 brackets are closed again below, so the YAML is well formed and only its depth can be
  // the reason for the refusal.
  std::string deep = "name: ";
  for (int i = 0; i < 70; ++i)
    deep += "[";
  EXPECT_EQ(check_agent(deep + std::string(70, ']') + "\n"),
            "validation error: manifest too complex");
  // Nesting far beyond the limit fails in the reader itself, without a crash.
  for (const std::string& hostile :
       {std::string(200'000, '['), "a: " + std::string(200'000, '{')}) {
    // Only the prefix is compared, since the rest of the message depends on the reader. The output
    // is cut to 200 characters to keep a failure readable.
    const std::string error = check_agent(hostile);
    EXPECT_TRUE(error.starts_with("validation error: ")) << error.substr(0, 200);
  }
}

TEST(SkillManifest, ShapesAndRulesGiveTheirMessages) {
  // The empty metadata name is deliberate input: a skill is accepted with it, while an agent is
  // refused.
  const std::string good =
      "name: writer\nversion: 2\ntype: skill\nmetadata:\n  name: \"\"\n"
      "  icon: pen\nskill:\n  instructions: Edit.\n";
  // The manifest named Bad also has the wrong type and must report the type, so that check comes
  // before the name rule. The last case shows that keys of the other format are ignored here:
  // `tools: ~` passes, though an agent manifest refuses it.
  const AgentCase cases[] = {
      {good, ""},
      {"name: writer\nversion: 2\ntype: skill\nskill:\n  instructions: a\n",
       "validation error: missing field `metadata`"},
      {"name: writer\nversion: 2\ntype: skill\nmetadata:\n  name: a\nskill:\n",
       "validation error: missing field `instructions`"},
      {"name: Bad\nversion: 2\ntype: agent\nmetadata:\n  name: a\nskill:\n  instructions: a\n",
       "validation error: expected type 'skill', got 'agent'"},
      {"name: _x\nversion: 2\ntype: skill\nmetadata:\n  name: a\nskill:\n  instructions: a\n",
       "validation error: invalid skill name '_x'"},
      {"name: x\nversion: 2\ntype: skill\nmetadata:\n  name: a\nskill:\n  instructions: \" \"\n",
       "validation error: skill.instructions is required"},
      {"name: x\nversion: 2\ntype: skill\nmetadata:\n  name: a\nskill:\n  instructions: a\n"
       "tools: ~\nagent: 3\n",
       ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_skill_manifest(c.yaml);
    std::string error = parsed ? std::string() : parsed.error().display();
    // Validation runs only on a parsed manifest. If both steps succeed the error stays empty,
    // which is what accepted cases expect.
    if (parsed) {
      auto valid = validate_skill_manifest(*parsed);
      if (!valid)
        error = valid.error().display();
    }
    EXPECT_EQ(error, c.error) << c.yaml;
  }
}

TEST(PackageName, FollowsTheNameRule) {
  // One letter and 63 more make 64 characters, the longest name allowed. The refused list below
  // adds one more to reach 65.
  const std::string longest = "a" + std::string(63, 'b');
  for (const std::string& name :
       {std::string("a"), std::string("9lives"), std::string("x_"), std::string("x-"), longest}) {
    EXPECT_TRUE(validate_package_name(name)) << name;
  }
  // A hyphen or underscore may follow the first character but not be it. The trailing newline and
  // leading space show that the whole name is matched and nothing is trimmed.
  for (const std::string& name :
       {std::string(""), longest + "c", std::string("-x"), std::string("_x"), std::string("aB"),
        std::string("a.b"), std::string("a b"), std::string("a/b"), std::string(".hidden"),
        std::string("x:y"), std::string("x\n"), std::string(" x"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(validate_package_name(name)) << name;
  }
}

TEST(ManifestFile, UnreadableFilesAreRefusedBeforeReading) {
  testing_support::TempDir dir;
  // The byte 0xE9 is é in Latin-1. In UTF-8 it starts a three-byte sequence, so the newline after
  // it makes the text invalid.
  const auto latin1 = dir.path() / "latin1.yaml";
  testing_support::write_file_text(latin1, "name: caf\xe9\n");
  EXPECT_EQ(load_agent_manifest(latin1).error().display(), "stream did not contain valid UTF-8");

  // Opening a pipe that has no writer blocks a plain read, so the file kind has to be checked
  // first. Without that check this test would hang instead of failing.
  const auto fifo = dir.path() / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_agent_manifest(fifo).error().display(), "not a regular file: " + fifo.string());

  EXPECT_EQ(load_skill_manifest(dir.path() / "missing.yaml").error().display(),
            "No such file or directory");

  // The padding alone is 1 MiB and the other characters add 11 bytes, so the file is just over the
  // limit. It also lacks required fields, so the expected message shows that size is checked
  // before parsing.
  const auto large = dir.path() / "large.yaml";
  testing_support::write_file_text(large, "name: x\n# " + std::string(1024 * 1024, 'x') + "\n");
  EXPECT_EQ(load_agent_manifest(large).error().display(),
            "validation error: manifest too large (limit 1 MiB)");
}

}  // namespace
}  // namespace zept::packages::manifest
