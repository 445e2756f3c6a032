#include "shell/embedded/files.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace zept::shell {

const EmbeddedEntry* EmbeddedFiles::find(std::string_view path) const {
  std::string with_slash;
  if (!path.starts_with('/')) {
    with_slash = "/" + std::string(path);
    path = with_slash;
  }
  const auto& slots = m_table->slots;
  if (slots.empty())
    return nullptr;
  auto slot = slots[embedded_path_hash(m_table->seed, path) & (slots.size() - 1)];
  if (slot == 0)
    return nullptr;
  const EmbeddedEntry& entry = m_table->entries[slot - 1];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const {
  const EmbeddedEntry* entry = find(path);
  if (entry == nullptr)
    return std::nullopt;
  std::string out(entry->original_size, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(entry->compressed_size, entry->data, &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // The table is made by our own build, so a stream that does not decode to its recorded size
  // is a broken build, not outside input; it is answered as a missing file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->original_size)
    return std::nullopt;
  return out;
}

std::optional<ServedFile> EmbeddedFiles::resolve(std::string_view request_path) const {
  std::string path(request_path.empty() || request_path == "/" ? "/index.html" : request_path);
  if (!path.starts_with('/'))
    path.insert(0, "/");
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/'))
    trimmed.pop_back();
  for (std::string candidate :
       {path, trimmed + ".html", trimmed + "/index.html", std::string("/index.html")}) {
    if (auto bytes = get(candidate)) {
      auto type = content_type_for(candidate);
      return ServedFile{std::move(candidate), std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

// A page of ours holds the command bridge, which can reach every command of the program, so the
// pages are served with a policy that lets only our own files run as scripts: an injected
// script or a foreign address in agent-written text cannot become code. Styles may be inline
// because the component framework sets style attributes; frames and images may use blob: and
// data: addresses for the file previews. No page of another origin may frame ours (another
// local program's page would show it and have its buttons clicked).
std::string EmbeddedFiles::content_security_policy() const {
  std::string script_src = "'self'";
  for (auto hash : script_hashes()) {
    if (hash.empty())
      continue;
    script_src += ' ';
    script_src += hash;
  }
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; frame-src 'self' blob: data:; worker-src 'self' blob:; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> k_types{{
      {".html", "text/html"},      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},        {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".pdf", "application/pdf"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (auto [known, type] : k_types) {
      if (ext.size() == known.size() &&
          std::equal(ext.begin(), ext.end(), known.begin(),
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace zept::shell
