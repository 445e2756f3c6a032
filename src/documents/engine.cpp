/*
 * Turns user paths into one preview of context items, with a database cache of parsed files. For
 * each path, build_context resolves it and calls items_of, which tries the cache by fingerprint,
 * then the first adapter that accepts the path, and stores the fresh result. Redaction runs last,
 * over cached and fresh items alike, so the cache holds the text before masking. A path that fails
 * ends the whole build, while a cache failure only costs a new parse.
 */
#include "documents/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/siphash.hpp"
#include "documents/adapters/csv.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/folder.hpp"
#include "documents/adapters/json.hpp"
#include "documents/adapters/markdown.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pptx.hpp"
#include "documents/adapters/shared.hpp"
#include "base/files.hpp"
#include "documents/adapters/text.hpp"
#include "documents/adapters/xlsx.hpp"
#include "storage/db/caches.hpp"

namespace zept::context {

namespace {

constexpr std::string_view k_log_target = "zept_lib::context::engine";
// Bounds the read for each fingerprint; a change further into the file shows only through its size
// or modification time.
constexpr std::size_t k_fingerprint_bytes = 4096;
constexpr std::string_view k_redaction_mark = "[REDACTED]";

}  // namespace

// Hashes the path, size, modification time and leading bytes into the cache key. None means that
// the file is not cached, not that it cannot be read.
std::optional<std::string> file_fingerprint(const std::filesystem::path& path) {
  // The kind comes from the opened descriptor (opened without blocking), so that a FIFO or a
  // device is never read. A file that cannot be opened still has its metadata.
  struct stat status {};
  std::optional<std::string> bytes;
  if (auto file = files::RegularFile::open(path)) {
    status = file->status();
    // A failed read leaves the bytes unset, and the key then rests on the metadata alone, as it
    // does for a folder.
    if (auto leading = file->read_up_to(k_fingerprint_bytes)) bytes = std::move(*leading);
  } else if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return std::nullopt;
  // A time before 1970 would wrap round in the unsigned conversion below.
  if (status.st_mtim.tv_sec < 0) return std::nullopt;

  // 1 second and 500,000,000 nanoseconds give 1000 + 500 = 1500.
  const auto milliseconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
                            static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
  // Numbers go in as little-endian bytes: the size as 64 bits, the time as 128 bits.
  auto write_u64 = [](hash::SipHasher& hasher, std::uint64_t value) {
    // Lowest byte first: 258 goes in as 2, 1 and six zeros, whatever the byte order of the
    // machine.
    for (int shift = 0; shift < 64; shift += 8)
      hasher.write_byte(static_cast<std::uint8_t>(value >> shift));
  };
  // The order and width of these writes define the key: after a change to either, rows already
  // stored would no longer be found.
  auto hasher = hash::sip13();
  hash::write_text(hasher, path.native());
  write_u64(hasher, static_cast<std::uint64_t>(status.st_size));
  write_u64(hasher, milliseconds);
  // The high half of the 128-bit time, zero because the milliseconds fit in 64 bits.
  write_u64(hasher, 0);
  if (bytes) {
    // The length goes in even when it is 0, so an empty file that was read differs from one whose
    // bytes could not be read.
    write_u64(hasher, bytes->size());
    hasher.write(*bytes);
  }
  return hash::hex16(hasher.finish());
}

// The order of the adapters is their priority. A null database turns the cache off.
ContextEngine::ContextEngine(std::vector<std::unique_ptr<ContextAdapter>> adapters,
                             std::vector<std::unique_ptr<re2::RE2>> redaction_patterns,
                             std::shared_ptr<storage::db::Database> database)
    : m_adapters(std::move(adapters)),
      m_redaction_patterns(std::move(redaction_patterns)),
      m_database(std::move(database)) {}
ContextEngine::ContextEngine(ContextEngine&&) noexcept = default;
ContextEngine& ContextEngine::operator=(ContextEngine&&) noexcept = default;
ContextEngine::~ContextEngine() = default;

Result<ContextItems> ContextEngine::items_of(const std::filesystem::path& working_path) const {
  const std::string path_text = working_path.native();
  // Taken before the parse and used again for the store, so a file that changes in between is
  // stored under its earlier key.
  const auto fingerprint = m_database ? file_fingerprint(working_path) : std::nullopt;

  if (fingerprint) {
    auto stored = storage::db::caches::get_document_cache(*m_database, *fingerprint);
    if (stored && *stored) {
      // A row that does not deserialize counts as a miss: the file is parsed again and the result
      // is stored under the same key.
      if (auto items = models::deserialize_context_item_list(**stored)) {
        log::debug(k_log_target, "Document cache hit path={} hash={}", path_text, *fingerprint);
        return std::move(*items);
      }
    }
  }

  const ContextAdapter* chosen = nullptr;
  for (const auto& adapter : m_adapters) {
    if (adapter->can_handle(working_path)) {
      chosen = adapter.get();
      break;
    }
  }
  if (chosen == nullptr) return fail(AppError::validation("no adapter for " + path_text));
  ContextItems items = ZEPT_TRY(chosen->extract(working_path));

  if (fingerprint) {
    std::string content_json;
    models::serialize_context_item_list(items, content_json);
    // The result of the store decides only the log line; the items are returned either way.
    if (storage::db::caches::put_document_cache(*m_database, *fingerprint, path_text,
                                                content_json)) {
      log::debug(k_log_target, "Cached parsed document path={} hash={}", path_text, *fingerprint);
    }
  }
  return items;
}

Result<models::ContextPreview> ContextEngine::build_context(
    const std::vector<std::string>& paths) const {
  models::ContextPreview preview;
  for (const std::string& path : paths) {
    auto resolved = paths::expand_user_path(path);
    if (!resolved) return fail(resolved.error().to_app_error());
    // What the fingerprint, the cache row, the log and the adapters see is the display text of
    // the resolved path, made a path again.
    const std::filesystem::path working_path(adapters::display_text(*resolved));
    ContextItems items = ZEPT_TRY(items_of(working_path));
    for (auto& item : items) preview.items.push_back(std::move(item));
  }

  for (auto& item : preview.items) {
    std::string masked = item.content;
    // Each pattern works on the output of the one before, so their order can matter.
    for (const auto& pattern : m_redaction_patterns) {
      RE2::GlobalReplace(&masked, *pattern, re2::StringPiece(k_redaction_mark.data(), k_redaction_mark.size()));
    }
    // The flag is for the whole preview: one changed item sets it, and items without a match keep
    // their content.
    if (masked != item.content) {
      item.content = std::move(masked);
      preview.redacted = true;
    }
  }
  preview.summary = std::to_string(preview.items.size()) + " context item(s)";
  return preview;
}

// The first adapter that accepts a path wins, so the order counts. TextAdapter also accepts json,
// md and csv files and must stay behind their own adapters, or it would take them as plain text.
std::vector<std::unique_ptr<ContextAdapter>> standard_adapters() {
  std::vector<std::unique_ptr<ContextAdapter>> adapters;
  adapters.push_back(std::make_unique<adapters::folder::FolderAdapter>());
  adapters.push_back(std::make_unique<adapters::json::JsonAdapter>());
  adapters.push_back(std::make_unique<adapters::markdown::MarkdownAdapter>());
  adapters.push_back(std::make_unique<adapters::csv::CsvAdapter>());
  adapters.push_back(std::make_unique<adapters::docx::DocxAdapter>());
  adapters.push_back(std::make_unique<adapters::xlsx::XlsxAdapter>());
  adapters.push_back(std::make_unique<adapters::pptx::PptxAdapter>());
  adapters.push_back(std::make_unique<adapters::pdf::PdfAdapter>());
  adapters.push_back(std::make_unique<adapters::text::TextAdapter>());
  return adapters;
}

// Passes no redaction patterns, so previews from this engine keep their text unmasked.
ContextEngine make_context_engine(std::shared_ptr<storage::db::Database> database) {
  return ContextEngine(standard_adapters(), {}, std::move(database));
}

}  // namespace zept::context
