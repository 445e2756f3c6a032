// The records the back end answers with, field by field against their interfaces in the front
// end's frontend/src/api/records.ts: a field added on one side only fails here, so that the page
// neither misses what it is sent nor expects what never comes (and, where it sends a record back
// whole, never drops a field on the way).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/credentials.hpp"
#include "commands/updater.hpp"
#include "events/payloads.hpp"
#include "models/agents.hpp"
#include "models/mcp.hpp"
#include "models/previews.hpp"
#include "models/profiles.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"
#include "test_paths.hpp"

namespace zept {
namespace {

using Names = std::set<std::string>;

template <class T>
Names json_fields() {
  Names names;
  std::apply([&](const auto&... field) { (names.emplace(field.name), ...); }, T::k_fields);
  return names;
}

struct Interface {
  Names fields;
  std::vector<std::string> bases;
};

// Every `export interface Name [extends A, B] {` of records.ts with the names of its members
// (the lines indented by two spaces that name a member, optional or not).
std::map<std::string, Interface> interfaces_of_records_ts() {
  const auto path = std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path().parent_path() /
                    "frontend" / "src" / "api" / "records.ts";
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::regex head(R"(^export interface (\w+)(?: extends ([\w, ]+))? \{$)");
  const std::regex member(R"(^  (?:readonly )?(\w+)\??:)");
  std::map<std::string, Interface> out;
  Interface* open = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!open && std::regex_match(line, m, head)) {
      open = &out[m[1].str()];
      std::istringstream bases(m[2].str());
      for (std::string base; std::getline(bases, base, ',');) {
        base.erase(0, base.find_first_not_of(' '));
        if (!base.empty())
          open->bases.push_back(base);
      }
    } else if (open && line == "}") {
      open = nullptr;
    } else if (open && std::regex_search(line, m, member)) {
      open->fields.insert(m[1].str());
    }
  }
  return out;
}

Names all_fields(const std::map<std::string, Interface>& interfaces, const std::string& name) {
  const auto it = interfaces.find(name);
  if (it == interfaces.end())
    return {};
  Names names = it->second.fields;
  for (const auto& base : it->second.bases)
    names.merge(all_fields(interfaces, base));
  return names;
}

struct Pair {
  std::string interface_name;
  Names cpp_fields;
  // Members the page adds to a record it was sent and keeps beside it; never sent.
  Names page_only = {};
};

template <class T>
Pair pair(std::string interface_name, Names page_only = {}) {
  return {std::move(interface_name), json_fields<T>(), std::move(page_only)};
}

TEST(BridgeRecords, EachRecordHasTheFieldsOfItsInterfaceInTheFrontEnd) {
  const auto interfaces = interfaces_of_records_ts();
  ASSERT_GE(interfaces.size(), 40u) << "records.ts was not found or not read";
  const Pair pairs[] = {
      pair<models::AgentRecord>("AgentRecord"),
      pair<models::ToolInfo>("ToolInfo"),
      pair<models::PermissionRecord>("PermissionRecord"),
      pair<models::McpServerConfig>("McpServerConfig"),
      pair<models::McpServerState>("McpServerState"),
      pair<models::MarketplaceEnvVar>("MarketplaceEnvVar"),
      pair<models::MarketplaceExtension>("MarketplaceExtension"),
      pair<models::SheetPreview>("SheetPreview"),
      pair<models::SpreadsheetPreview>("SpreadsheetPreview"),
      pair<models::SlidePreview>("SlidePreview"),
      pair<models::PresentationPreview>("PresentationPreview"),
      pair<models::DocxPreview>("DocxPreview"),
      pair<models::ModelProfile>("ModelProfile"),
      pair<models::ProviderModel>("ProviderModel"),
      pair<models::ProviderCredentialStatus>("ProviderStatus"),
      pair<models::ModelTokenUsage>("ModelTokenUsage"),
      pair<models::TokenAnalytics>("TokenAnalytics"),
      pair<models::ProjectTokenAnalytics>("ProjectTokenAnalytics"),
      pair<models::ContextBreakdown>("ContextBreakdown"),
      pair<models::ProjectRecord>("ProjectRecord"),
      pair<models::ProjectFileRecord>("ProjectFileRecord"),
      // The studio keeps the workings list under its older name too.
      pair<models::ProjectDetail>("ProjectDetail", {"tempFiles"}),
      pair<models::MemoryRecord>("MemoryRecord"),
      pair<models::MemorySearchHit>("MemorySearchHit"),
      pair<models::KnowledgeRecord>("KnowledgeRecord"),
      pair<models::IngestKnowledgeResult>("IngestKnowledgeResult"),
      pair<models::FeedbackRecord>("FeedbackRecord"),
      pair<models::RuntimeStatus>("RuntimeStatus"),
      pair<models::RunRecord>("RunRecord"),
      pair<models::RunEvent>("RunEvent"),
      pair<models::ConversationRecord>("ConversationRecord"),
      // The chat marks the answer it is still writing.
      pair<models::MessageRecord>("ChatMessage", {"streaming"}),
      pair<models::UserQuestionAnswer>("UserQuestionAnswer"),
      pair<models::ResetSessionResult>("ResetSessionResult"),
      pair<commands::credentials::SearchCredentialStatus>("SearchCredentialStatus"),
      pair<commands::updater::UpdateInfo>("UpdateInfo"),
      pair<events::QuestionOption>("QuestionOption"),
      pair<events::QuestionPrompt>("QuestionPrompt"),
      pair<events::PermissionRequest>("PermissionRequest"),
      pair<events::UpdateProgress>("UpdateProgress"),
  };
  for (const auto& one : pairs) {
    SCOPED_TRACE(one.interface_name);
    ASSERT_TRUE(interfaces.contains(one.interface_name)) << "no such interface in records.ts";
    Names front = all_fields(interfaces, one.interface_name);
    for (const auto& name : one.page_only)
      EXPECT_EQ(front.erase(name), 1u) << name << " is no longer in the interface";
    Names only_front;
    Names only_back;
    std::set_difference(front.begin(), front.end(), one.cpp_fields.begin(), one.cpp_fields.end(),
                        std::inserter(only_front, only_front.end()));
    std::set_difference(one.cpp_fields.begin(), one.cpp_fields.end(), front.begin(), front.end(),
                        std::inserter(only_back, only_back.end()));
    EXPECT_EQ(only_front, Names{}) << "in the interface, never sent";
    EXPECT_EQ(only_back, Names{}) << "sent, missing from the interface";
  }
}

}  // namespace
}  // namespace zept
