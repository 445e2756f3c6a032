#pragma once

// `filesystem_read`: the text of one local file, cut to a size limit. Documents (PDF, Word,
// spreadsheets, presentations, by extension) are read through their readers; every other file,
// and a file named as a document that is none by its content, is read as plain text: only the
// bytes within the limit, each invalid sequence shown as U+FFFD, so that no text is ever cut
// silently. A real document that its reader refuses fails the call with the reader's error. No
// call reads more than 10 MiB, and only regular files are read.

#include <cstdint>
#include <optional>
#include <string>

#include "tools/registry.hpp"

namespace zept::tools::filesystem {

class FilesystemReadTool : public Tool {
 public:
  // `max_bytes_cap` is a lower ceiling on what a call may ask for than the fixed 10 MiB; the
  // registry sets none.
  explicit FilesystemReadTool(std::optional<std::uint64_t> max_bytes_cap = std::nullopt)
      : m_max_bytes_cap(max_bytes_cap) {}

  std::string name() const override { return "filesystem_read"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;

 private:
  std::optional<std::uint64_t> m_max_bytes_cap;
};

}  // namespace zept::tools::filesystem
