#pragma once

// The context engine: paths of attached or previewed files and folders become context items.
// Each path goes to the first adapter that takes it; the items are kept in the document cache
// under a fingerprint of the file, so an unchanged file is not parsed again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "documents/adapter.hpp"
#include "models/projects.hpp"

namespace re2 {
class RE2;
}

namespace zept::storage::db {
class Database;
}

namespace zept::context {

class ContextEngine {
 public:
  ContextEngine(std::vector<std::unique_ptr<ContextAdapter>> adapters,
                std::vector<std::unique_ptr<re2::RE2>> redaction_patterns,
                std::shared_ptr<storage::db::Database> database);
  ContextEngine(ContextEngine&&) noexcept;
  ContextEngine& operator=(ContextEngine&&) noexcept;
  ~ContextEngine();

  // The items of every path, path by path. The first failure (a path the resolver refuses, a
  // path no adapter takes, a failed extraction) ends the call; cache problems never do.
  Result<models::ContextPreview> build_context(const std::vector<std::string>& paths) const;

 private:
  Result<ContextItems> items_of(const std::filesystem::path& working_path) const;

  std::vector<std::unique_ptr<ContextAdapter>> m_adapters;
  std::vector<std::unique_ptr<re2::RE2>> m_redaction_patterns;
  std::shared_ptr<storage::db::Database> m_database;  // none: no caching
};

// The nine adapters in the order every engine holds them: folder, json, markdown, csv, docx,
// xlsx, pptx, pdf, text.
std::vector<std::unique_ptr<ContextAdapter>> standard_adapters();

// The engine that the preview command and the run loop use: the nine adapters, no redaction
// patterns, and the database for the cache (none: no caching).
ContextEngine make_context_engine(std::shared_ptr<storage::db::Database> database);

// The fingerprint of a path: SipHash-1-3 over its text, size, modification time in milliseconds
// and its first 4096 bytes, as 16 hexadecimal digits. Only regular files and folders have one;
// a folder's covers its path, size and time only. Nothing else of the file is read.
std::optional<std::string> file_fingerprint(const std::filesystem::path& path);

}  // namespace zept::context
