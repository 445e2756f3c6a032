#include "shell/embedded/builder.hpp"

// Built into the program and into the build-time generator, so it uses only the parts of the base
// library that the generator links (Base64 and the text routines) besides the error values.

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace zept::shell {
namespace {

Result<std::string> brotli_compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0)
    size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
    return fail(AppError::plain("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

bool ends_with_js(std::string_view path) {
  return path.ends_with(".js");
}

// Finds a seed under which every path has a slot of its own. With four slots per entry a seed
// is found after a few hundred tries at most for tables of this size.
Result<void> place_entries(BuiltTable& table) {
  std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(table.entries.size() * 4, 8));
  if (table.entries.size() >= 0xffff)
    return fail(AppError::plain("too many embedded files"));
  for (std::uint64_t seed = 1; seed < 1'000'000; ++seed) {
    std::vector<std::uint16_t> slots(slot_count, 0);
    bool clash = false;
    for (std::size_t i = 0; i < table.entries.size() && !clash; ++i) {
      auto slot = embedded_path_hash(seed, table.entries[i].path) & (slot_count - 1);
      if (slots[slot] != 0)
        clash = true;
      slots[slot] = static_cast<std::uint16_t>(i + 1);
    }
    if (!clash) {
      table.slots = std::move(slots);
      table.seed = seed;
      return {};
    }
  }
  return fail(AppError::plain("no collision-free seed found for the embedded files"));
}

}  // namespace

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  const std::string_view bytes_of_digest(reinterpret_cast<const char*>(digest), sizeof digest);
  return fmt::format("'sha256-{}'", base64::encode(bytes_of_digest));
}

Result<std::vector<SourceFile>> read_build_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<SourceFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file())
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in)
      return fail(AppError::plain(fmt::format("cannot read {}", it->path().string())));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files.push_back({"/" + fs::relative(it->path(), folder).generic_string(), std::move(bytes)});
  }
  if (ec)
    return fail(AppError::plain(fmt::format("cannot walk {}: {}", folder.string(), ec.message())));
  return files;
}

std::vector<SourceFile> placeholder_files() {
  return {{"/index.html",
           "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n"
           "<title>ZEPT</title>\n</head>\n<body>\n<div id=\"app\">\n<h1>ZEPT</h1>\n"
           "<p>This build of ZEPT was made without its web front end. Build it with npm "
           "(ZEPT_WITH_FRONTEND=ON) to get the user interface.</p>\n</div>\n</body>\n</html>\n"}};
}

Result<BuiltTable> build_table(std::vector<SourceFile> files, bool placeholder) {
  std::ranges::sort(files, {}, &SourceFile::path);
  BuiltTable table;
  table.placeholder = placeholder;
  std::vector<std::pair<std::string, std::string>> hashes;  // sort key, source expression
  for (auto& file : files) {
    if (!file.path.starts_with('/') || file.path.starts_with("//") ||
        file.path.find_first_of("\"\\\n") != std::string::npos) {
      return fail(AppError::plain(fmt::format("unusable embedded path: {}", file.path)));
    }
    if (ends_with_js(file.path)) {
      hashes.emplace_back(text::to_lower_ascii(file.path), script_hash_source(file.bytes));
    }
    auto compressed = ZEPT_TRY(brotli_compress(file.bytes));
    table.entries.push_back({file.path, std::move(compressed), file.bytes.size()});
  }
  std::ranges::sort(hashes);
  for (auto& [key, source] : hashes)
    table.script_hashes.push_back(std::move(source));
  ZEPT_TRY(place_entries(table));
  return table;
}

EmbeddedTable BuiltTable::view() const {
  m_entry_views.clear();
  for (const auto& e : entries) {
    m_entry_views.push_back({e.path, reinterpret_cast<const unsigned char*>(e.compressed.data()),
                             e.compressed.size(), e.original_size});
  }
  m_hash_views.assign(script_hashes.begin(), script_hashes.end());
  return {m_entry_views, slots, seed, m_hash_views, placeholder};
}

std::string BuiltTable::to_cpp_source() const {
  std::string out;
  // One reservation for the whole text: growing the reservation per entry from the capacity
  // doubles it each time, which exhausts memory once the build has a few dozen files.
  std::size_t expected = 1024 + entries.size() * 64;
  for (const auto& e : entries)
    expected += e.compressed.size() * 5;
  out.reserve(expected);
  out += "// Generated at build time from the front end's build folder. Do not edit.\n";
  out += "#include \"shell/embedded/table.hpp\"\n\nnamespace zept::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += fmt::format("// {}\nconst unsigned char k_file_{}[] = {{", entries[i].path, i);
    const auto& bytes = entries[i].compressed;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 24 == 0)
        out += "\n";
      out += fmt::format("{},", static_cast<unsigned>(static_cast<unsigned char>(bytes[j])));
    }
    out += "\n};\n\n";
  }
  out += "const EmbeddedEntry k_entries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += fmt::format("  {{\"{}\", k_file_{}, sizeof k_file_{}, {}}},\n", entries[i].path, i, i,
                       entries[i].original_size);
  }
  out += "};\n\nconst std::uint16_t k_slots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i % 24 == 0)
      out += "\n";
    out += fmt::format("{},", slots[i]);
  }
  out += "\n};\n\nconst std::string_view k_script_hashes[] = {\n";
  for (const auto& h : script_hashes)
    out += fmt::format("  \"{}\",\n", h);
  if (script_hashes.empty())
    out += "  \"\",\n";
  out += "};\n\n}  // namespace\n\n";
  out += fmt::format(
      "const EmbeddedTable& builtin_embedded_table() {{\n"
      "  static const EmbeddedTable table{{k_entries, k_slots, {}ULL,\n"
      "      std::span<const std::string_view>(k_script_hashes, {}), {}}};\n"
      "  return table;\n}}\n\n}}  // namespace zept::shell\n",
      seed, script_hashes.size(), placeholder ? "true" : "false");
  return out;
}

}  // namespace zept::shell
