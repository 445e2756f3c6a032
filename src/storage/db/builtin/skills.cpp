/*
 * Keeps the starting skills in a table built at compile time and hands it out through one function
 * as a read-only view, so a caller iterates the entries without copying them.
 */
#include "storage/db/builtin/skills.hpp"

#include <array>

namespace zept::storage::db::builtin {

namespace {

// The 5 in the type must match the rows: a sixth row would not compile, while removing one without
// lowering it leaves a last entry whose id and texts are all empty.
constexpr std::array<BuiltinSkill, 5> k_skills{{
    {"document-summary", "Document Summary", "Summarize local text/markdown documents",
     "When summarizing documents, extract key points and cite sources."},
    {"json-inspect", "JSON Inspect", "Inspect and explain JSON structures",
     "When inspecting JSON, describe schema and notable fields briefly."},
    {"spreadsheet-analysis", "Spreadsheet Analysis", "Analyze CSV and Excel data files",
     "When analyzing spreadsheet data, identify key metrics, trends, and anomalies. Provide "
     "summaries in a clear, structured format. Always name the specific columns and rows you "
     "refer to."},
    {"writing-editor", "Writing Editor", "Edit and improve written content",
     "When editing documents, preserve the author's voice. Improve clarity, fix grammar, and "
     "suggest structural improvements. Always explain your changes."},
    {"research-synthesis", "Research Synthesis", "Synthesize information from multiple documents",
     "When synthesizing research, cross-reference sources, point out where they agree and "
     "contradict each other, and give a structured summary citing the source documents."},
}};

}  // namespace

// The span points at static storage, so it stays valid for the whole run.
std::span<const BuiltinSkill> builtin_skills() {
  return k_skills;
}

}  // namespace zept::storage::db::builtin
