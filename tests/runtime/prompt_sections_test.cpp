/*
 * Pins the runtime's prompt texts: fixed blocks, the choice of a block by mode or template id, the
 * directives filled from a project, and the skills joined to an agent's own instructions. The
 * fixed blocks are checked first by size, opening and selected passages, and later tests use those
 * constants as expected values. The skills test needs a database: rows are inserted by SQL, read
 * by load_agent_skills and handed to build_skills_prompt, which puts the planning block last.
 */
#include "runtime/prompt_sections.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "storage/db/agents.hpp"
#include "support/storage_fixture.hpp"

namespace zept::runtime {
namespace {

TEST(PromptTexts, HaveTheirSizesHeadingsAndVerbatimLines) {
  const struct {
    std::string_view text;
    // Sizes count UTF-8 bytes, not characters: an em dash takes three and an emoji such as
    // \U0001F4D6 four.
    std::size_t bytes;
    std::string_view begins;
  } cases[] = {
      {k_planning_block, 8160, "\n## Autonomous Planning & Reasoning (ReAct)\n"},
      {k_mode_ask, 1312,
       "\n\n## ACTIVE MODE: \U0001F5E3\uFE0F ASK \u2014 Conversational Q&A & Knowledge "
       "Exploration (STRICT ROUTING)\n"},
      {k_mode_study, 847,
       "\n\n## ACTIVE MODE: \U0001F4D6 STUDY \u2014 Research & Knowledge Discovery (STRICT "
       "ROUTING)\n"},
      {k_mode_plan, 1230,
       "\n\n## ACTIVE MODE: \U0001F4CB PLAN \u2014 Structured Planning (STRICT ROUTING)\n"},
      {k_mode_exec, 910,
       "\n\n## ACTIVE MODE: \u26A1 EXEC \u2014 Execute & Deliver (STRICT ROUTING)\n"},
      {k_template_payroll, 668,
       "\n\n## B2B ENTERPRISE WORKFLOW: \U0001F465 PAYROLL & STATUTORY TAX AUDIT\n"},
      {k_template_pnl, 732,
       "\n\n## B2B ENTERPRISE WORKFLOW: \U0001F4CA P&L & EXPENSE VARIANCE ANALYSIS\n"},
      {k_template_reconciliation, 878,
       "\n\n## B2B ENTERPRISE WORKFLOW: \U0001F3E6 INVOICE & BANK STATEMENT RECONCILIATION\n"},
      {k_template_media, 1228,
       "\n\n## B2B ENTERPRISE WORKFLOW: \U0001F4E2 MEDIA PLANNING & AGENCY PITCHING SUITE\n"},
      {k_template_executive, 1517,
       "\n\n## B2B ENTERPRISE COCKPIT: \U0001F451 EXECUTIVE CHIEF OF STAFF (COMMAND CENTER)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.size(), c.bytes) << c.begins;
    EXPECT_TRUE(c.text.starts_with(c.begins)) << c.begins;
    EXPECT_TRUE(text::is_valid_utf8(c.text));
    // The mode and template blocks open with two newlines and end without one, so appending one to
    // another leaves a single blank line between them. The planning block alone ends its last
    // line.
    if (c.text != k_planning_block) {
      EXPECT_NE(c.text.back(), '\n') << c.begins;
    }
  }
  EXPECT_EQ(k_planning_block.back(), '\n');

  // A size cannot show an edit of equal length, so passages with exact syntax, such as the plan
  // and thought tags and the call: forms, are looked up word for word, along with two Vietnamese
  // phrases.
  for (std::string_view line :
       {"\nWhen responding to user tasks, questions, calculations, or managing project files:\n"
        "1. ALWAYS start your response with a structured `<plan>` block detailing your "
        "reasoning steps:\n<plan>\n  <goal>Brief description of overall goal</goal>\n"
        "  <step status=\"completed\">1. Step description</step>\n"
        "  <step status=\"in_progress\">2. Next step description</step>\n</plan>\n"
        "2. Valid step statuses: \"pending\", \"in_progress\", \"completed\", \"failed\".\n"
        "3. Use `<thought>...</thought>` inside steps or before actions to explain your "
        "analysis or reflection on tool outputs.\n4. Project First-Class Harness Rules "
        "(Non-Technical End-User Standard):\n",
        "`call:filesystem_write{path: \"workings/<filename>\", content: \"...\"}`",
        "`call:excel_read{path: \"...\", sheet: \"...\"}`", "`call:filesystem_read{path: \"...\"}`",
        "`call:web_search{query: \"...\"}`", "`call:web_fetch{url: \"...\"}`",
        "\n13. Live Web Research & Anti-Memory Regurgitation Rules:\n", "Bạn chọn phương án nào?",
        "In / Xuất PDF"}) {
    EXPECT_NE(k_planning_block.find(line), std::string_view::npos) << line;
  }
  // The passages above cover the first rules and rule 13; this covers those between. The newline
  // in front keeps "4. " from matching inside a number such as 14.
  for (int rule = 4; rule <= 12; ++rule) {
    EXPECT_NE(k_planning_block.find("\n" + std::to_string(rule) + ". "), std::string_view::npos);
  }
  EXPECT_NE(k_template_executive.find("Tổng Thư Ký Điều Hành"), std::string_view::npos);
  // With no mode set, the ASK block applies.
  EXPECT_EQ(mode_block(std::nullopt), k_mode_ask);
  EXPECT_EQ(mode_block(models::AgentMode::Plan), k_mode_plan);
}

TEST(TemplatePrompt, MatchesWholeIdsExactly) {
  // Twelve ids lead to five blocks. Letter case and trailing spaces count, and template_ is not a
  // general prefix: financial-report has a block while template_financial_report has none.
  const struct {
    std::string_view id;
    std::optional<std::string_view> block;
  } cases[] = {
      {"payroll", k_template_payroll},
      {"payroll-audit", k_template_payroll},
      {"template_payroll_audit", k_template_payroll},
      {"pnl-analysis", k_template_pnl},
      {"financial-report", k_template_pnl},
      {"template_pnl_analysis", k_template_pnl},
      {"invoice-reconciliation", k_template_reconciliation},
      {"template_invoice_reconciliation", k_template_reconciliation},
      {"media-planning-pitch", k_template_media},
      {"template_media_planning_pitch", k_template_media},
      {"executive-command-center", k_template_executive},
      {"template_executive_command_center", k_template_executive},
      {"Payroll", std::nullopt},
      {"template_financial_report", std::nullopt},
      {"", std::nullopt},
      {"payroll ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(template_prompt(c.id), c.block) << c.id;
}

TEST(SandboxDirective, FillsTheFlags) {
  models::ProjectRecord project;
  project.directory_path = "/home/u/Proj";
  // Only the directory is set, so this also fixes the defaults of a new record: all three
  // permissions off.
  EXPECT_EQ(sandbox_directive(project),
            "\n\n## Project Harness Security Sandbox Directive\n"
            "- Active Project Root: /home/u/Proj\n"
            "- Allowed workspace zones: `input/` (source files), `workings/` (working papers & "
            "drafts), `output/` (deliverables).\n"
            "- Internet access: DISABLED (Forbidden from searching or fetching the web)\n"
            "- MCP external tool access: DISABLED\n"
            "- OS Filesystem outside project: RESTRICTED (Scoped to project root only)\n"
            "- Strict directive: Base all calculations, analysis, and answers SOLELY on project "
            "files and user input. Do NOT search web, invent, or fetch external resources unless "
            "explicitly instructed and enabled.");
  project.allow_internet = project.allow_mcp = project.allow_os_filesystem = true;
  const auto enabled = sandbox_directive(project);
  // The newline right after each ENABLED shows that the bracketed restrictions are gone as well.
  EXPECT_NE(enabled.find("- Internet access: ENABLED\n- MCP external tool access: ENABLED\n"
                         "- OS Filesystem outside project: ENABLED\n"),
            std::string::npos);
  EXPECT_EQ(project_context_directive("P", "ctx"), "P\n\n## Project Context Directive\nctx");
}

class SkillsTest : public testing_support::StorageTest {};

TEST_F(SkillsTest, LoadsInTheAgentsOrderAndBuildsThePrompt) {
  // The rows go in as brief then cite, the reverse of the agent's list below, so a result in table
  // order would fail.
  cli("INSERT INTO skills (id, name, version, instructions, created_at, updated_at) VALUES "
      "('s-brief', 'Brief', '1', 'Be short.', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z'),"
      "('s-cite', 'Cite', '1', 'Name sources.', '2024-01-01T00:00:00Z', "
      "'2024-01-01T00:00:00Z');");
  models::AgentRecord agent;
  agent.system_instructions = "You help.";
  // An id with no row is skipped without an error, so three ids yield two skills.
  agent.skills = {"s-cite", "missing", "s-brief"};
  auto skills = load_agent_skills(db(), agent);
  ASSERT_TRUE(skills) << skills.error().display();
  ASSERT_EQ(skills->size(), 2u);
  EXPECT_EQ((*skills)[0].name, "Cite");
  EXPECT_EQ((*skills)[1].name, "Brief");

  agent.skills = {"s-brief"};
  // The newline after the skill text and the one that opens the planning block together make the
  // blank line between them.
  EXPECT_EQ(build_skills_prompt(agent, *load_agent_skills(db(), agent)),
            "You help.\n\n## Skill: Brief\nBe short.\n" + std::string(k_planning_block));
  EXPECT_EQ(build_skills_prompt(agent, {}), "You help.\n" + std::string(k_planning_block));

  // The agent still lists s-brief, so the lookup has to run against a dropped table; its failure
  // must come back as an error, not as an empty list.
  cli("DROP TABLE agent_skills; DROP TABLE skills;");
  EXPECT_FALSE(load_agent_skills(db(), agent));
}

}  // namespace
}  // namespace zept::runtime
