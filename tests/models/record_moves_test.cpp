// Every record type moves without throwing. A vector of records that may throw while moving
// copies each of them whole whenever it grows (the standard library keeps its old elements until
// the new room is filled), which made reading a large workbook, listing a project's files and a
// conversation's messages several times slower. A member added later that takes the non-throwing
// move away (a type of its own with a copy constructor and no move, a destructor declared without
// the moves, a const member) stops this file from compiling, with the record named in the error.
//
// A record type added to the program belongs in this list.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/pptx_text.hpp"
#include "documents/adapters/office/typed_sheet.hpp"
#include "documents/adapters/office/workbook.hpp"
#include "documents/adapters/office/xlsb_records.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/plain_text.hpp"
#include "documents/adapters/xlsx.hpp"
#include "documents/data_summary.hpp"
#include "documents/document_text.hpp"
#include "documents/previews.hpp"
#include "models/agents.hpp"
#include "models/builtin_catalog.hpp"
#include "models/chat_export.hpp"
#include "models/manifest.hpp"
#include "models/mcp.hpp"
#include "models/model_answer.hpp"
#include "models/previews.hpp"
#include "models/profiles.hpp"
#include "models/projects.hpp"
#include "models/runs.hpp"
#include "projects/paths.hpp"
#include "projects/watcher/resync.hpp"
#include "providers/chat.hpp"
#include "providers/provider.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/models.hpp"
#include "support/fake_model_server.hpp"

namespace {

using namespace zept;
namespace office = documents::office;

template <class... Records>
struct RecordList {};

using AllRecords = RecordList<
    // The shared records.
    models::AgentRecord, models::SkillRecord, models::ToolInfo, models::PermissionRecord,
    models::manifest::BuiltinCatalogEntry, models::ChatGptAuthor, models::ChatGptContent,
    models::ChatGptMessageItem, models::ChatGptMappingNode, models::ChatGptConversationItem,
    models::ImportedConversation, models::ModelManifestItem, models::ModelManifest,
    models::McpServerConfig, models::McpServerState, models::ConnectMcpRequest,
    models::McpConnectResult, models::MarketplaceEnvVar, models::MarketplaceExtension,
    models::JsonRpcRequest, models::JsonRpcError, models::JsonRpcResponse, models::JsonRpcReadError,
    models::ToolCall, models::TokenUsage, models::ModelResponse, models::ContextItem,
    models::SheetPreview, models::SpreadsheetPreview, models::SlidePreview,
    models::PresentationPreview, models::DocxPreview, models::ModelProfile, models::ModelPricing,
    models::ProviderModel, models::ProviderCredentialStatus, models::ModelTokenUsage,
    models::TokenAnalytics, models::ProjectTokenAnalytics, models::ContextBreakdown,
    models::ProjectRecord, models::ProjectFileRecord, models::ProjectDetail, models::MemoryRecord,
    models::MemorySearchHit, models::UpsertMemoryRequest, models::IngestKnowledgeRequest,
    models::KnowledgeRecord, models::IngestKnowledgeResult, models::FeedbackRecord,
    models::SubmitFeedbackRequest, models::RuntimeStatus, models::ContextPreview,
    models::UpdateInfo, models::PdfPlatformInfo, models::RunRecord, models::RunEvent,
    models::ConversationRecord, models::MessageRecord, models::StartRunRequest,
    models::UserQuestionAnswer, models::ResetSessionResult, models::PlanStep, models::Plan,
    // What the document readers build.
    office::TypedCell, office::TypedSheetBuilder::Run, office::Sheet, office::Workbook,
    office::CellRange, office::CellPosition, office::SlideContent, office::PresentationContent,
    office::DocxContent, office::xlsb::Record, office::xlsb::SheetEntry, office::xlsb::WorkbookPart,
    office::xlsb::CellStyles, documents::adapters::xlsx::SheetSection,
    documents::adapters::pdf::PdfText, documents::adapters::ResolvedText, documents::SheetSummary,
    documents::DataFileSummary, documents::FileText, documents::PreviewFile,
    // The model conversation, the stored rows of the lower floors and the project's files.
    providers::ChatMessage, providers::ChatRequest, providers::StreamEvent, providers::ProviderInfo,
    storage::db::models::ModelProviderRecord, storage::db::memory::MemoryTimes,
    storage::db::memory::StoredEmbedding, projects::ProjectFile, projects::watcher::ScannedFile,
    // The request log of the tests' model server, which the run benchmark reads.
    testing_support::LoggedRequest>;

template <class Record>
struct MovesWithoutThrowing {
  static_assert(std::is_nothrow_move_constructible_v<Record>,
                "this record's move constructor may throw: a vector of it copies on growth");
  static_assert(std::is_nothrow_move_assignable_v<Record>,
                "this record's move assignment may throw");
  static constexpr bool value = true;
};

template <class... Records>
constexpr bool every_record_moves(RecordList<Records...>) {
  return (MovesWithoutThrowing<Records>::value && ...);
}

static_assert(every_record_moves(AllRecords{}));

// What the non-throwing move buys: a growing list moves its records into the new room, so the
// text a record holds stays where it was, not copied.
TEST(RecordMoves, AGrowingListKeepsEachRecordsTextInPlace) {
  std::vector<models::MessageRecord> messages(1);
  messages.front().content.assign(1000, 'x');
  const char* text = messages.front().content.data();
  for (int i = 0; i < 100; ++i)
    messages.emplace_back();
  EXPECT_EQ(messages.front().content.data(), text);
}

}  // namespace
