#pragma once

// The embedded front end as the web view and the browser bridge see it: files looked up by path and
// decompressed on every request, the resolver that answers route addresses with the entry page,
// content types, and the content security policy sent with every page.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded/table.hpp"

namespace zept::shell {

struct ServedFile {
  std::string path;  // the entry that answers the request
  std::string bytes;
  std::string_view content_type;
};

class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(const EmbeddedTable& table) : m_table(&table) {}
  static EmbeddedFiles builtin() { return EmbeddedFiles(builtin_embedded_table()); }

  // The decompressed bytes of one entry; "index.html" and "/index.html" name the same entry.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != nullptr; }

  // Answers a request path: "/" is "/index.html"; a path without an entry is tried with ".html"
  // and then "/index.html" appended, and is otherwise answered with "/index.html", so that every
  // route of the front end loads the entry page.
  std::optional<ServedFile> resolve(std::string_view request_path) const;

  std::span<const std::string_view> script_hashes() const { return m_table->script_hashes; }
  std::span<const EmbeddedEntry> entries() const { return m_table->entries; }
  bool is_placeholder() const { return m_table->placeholder; }

  // The policy header value for the served pages (see the definition for why one is sent).
  std::string content_security_policy() const;

 private:
  const EmbeddedEntry* find(std::string_view path) const;
  const EmbeddedTable* m_table;
};

// The content type of a file, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace zept::shell
