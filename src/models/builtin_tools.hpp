#pragma once

// What each built-in tool is, one row per tool: when a run offers it to the model, what the
// permission policy decides for it outside and inside a project, the step title and the card it
// is drawn with, and the definition the tools table is seeded with. The offer, the policy, the
// run's step titles and the stored catalog all read this table, and the front end's own copy of
// the cards and policies is held against it by a test; a new built-in tool gets a row here and
// its tool object in the registry, and nothing else. The MCP tools, named by their servers, share
// one row of their own.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zept::models::builtin_tools {

// A row names every fact (the build's warnings refuse a row that leaves a member out), and every
// fact's first value is `Unset`, so that a fact left at its default is caught by the table's test
// instead of taking some answer by accident.

// Whether the run tells the model about the tool when the agent's own list does not name it (an
// empty list names every tool).
enum class Offer {
  Unset,
  Always,
  // Only when the agent lists it, or in a project that allows the shell.
  WhenListedOrShellAllowed,
};

// The project switch that, in a run of a project, decides the tool whatever is stored: the tool
// is neither offered nor allowed while the switch is off, and allowed without asking while it is
// on.
enum class ProjectSwitch { Unset, None, Internet, Mcp, Shell };

// What the policy decides in a project for a tool no switch decides, once every path the call
// names lies where the project lets it reach.
enum class InProject {
  Unset,
  // Allowed: a file tool, decided by its paths alone.
  Files,
  // Allowed whatever is stored: the question, time, system, arithmetic and knowledge tools.
  Always,
  // The stored decision, else the default below.
  Stored,
};

// The decision when nothing is stored for the tool and no project decides it.
enum class ByDefault { Unset, Allow, Confirm, Deny };

// The run's step title for a call ("Read file `notes.md`").
enum class StepTitle {
  Unset,
  Question,
  Shell,
  WebFetch,
  WebSearch,
  Calculate,
  FindFiles,
  WriteFile,
  CompilePdf,
  ExtractPdf,
  ReadFile,
  ReadSpreadsheet,
  // "Execute tool `name`".
  Generic,
};

// The definition the tools table is seeded with: the description and input schema the model
// reads there.
struct CatalogRow {
  std::string description;
  json::Value input_schema;
};

struct BuiltinTool {
  std::string name;  // with "_"; a call written with "." finds the same row
  Offer offer = Offer::Unset;
  ProjectSwitch project_switch = ProjectSwitch::Unset;
  InProject in_project = InProject::Unset;
  ByDefault by_default = ByDefault::Unset;
  StepTitle step_title = StepTitle::Unset;
  // The card the chat's tray draws for a call, by its name in the front end's table of cards
  // (frontend/src/lib/agent/builtinTools.ts): "fileRead", "pdfGenerate", "generic", ...
  std::string_view card;
  // None for the tools that only the live registry lists: the tools table is not seeded with
  // them.
  std::optional<CatalogRow> seeded;
};

// Every built-in tool, in the order the tools table is seeded.
std::span<const BuiltinTool> all();

// The row of the MCP tools: every tool whose name begins with "mcp_" or "mcp.".
const BuiltinTool& mcp_tools();

// The row of a tool by its name as a call writes it ("." counts as "_"): a built-in tool's own,
// the MCP tools' row, or none for a name no built-in tool has.
const BuiltinTool* find(std::string_view tool_name);

// For a test: a row added to the built-in tools while the object lives, as a new tool's row
// would be. Not for use while a run reads the table.
class ExtraToolForTest {
 public:
  explicit ExtraToolForTest(BuiltinTool row);
  ~ExtraToolForTest();
  ExtraToolForTest(const ExtraToolForTest&) = delete;
  ExtraToolForTest& operator=(const ExtraToolForTest&) = delete;
};

}  // namespace zept::models::builtin_tools
