// The text, Markdown and JSON adapters on real files: which paths each takes, the content cap at
// a character boundary, the JSON rewrite and its refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/uuid.hpp"
#include "documents/adapters/json.hpp"
#include "documents/adapters/markdown.hpp"
#include "documents/adapters/text.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::context::adapters {
namespace {

namespace fs = std::filesystem;
using testing_support::write_file_text;

// Writes small files into a temporary folder and runs the text, Markdown and JSON adapters on
// them. Each adapter is first asked whether it takes a path, which depends on both the name and
// the kind of file. Extraction is then checked for the byte cap, the refusal of bad input and the
// recorded metadata. The shared extract helper returns either the content or the error as one
// string, so both outcomes can stand in the same expectation table.
class TextAdapters : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& content) {
    // The folder is made canonical because the adapter records resolved paths; a temporary folder
    // reached through a link would otherwise not compare equal. The file itself need not exist
    // yet.
    const fs::path path = fs::canonical(m_dir.path()) / name;
    write_file_text(path, content);
    return path;
  }
  // The content of the one item, or the error's display text.
  template <class Adapter>
  std::string extract(const fs::path& path) {
    auto items = Adapter().extract(path);
    if (!items) return "error: " + items.error().display();
    EXPECT_EQ(items->size(), 1u);
    return items->front().content;
  }

  testing_support::TempDir m_dir;
};

TEST_F(TextAdapters, TakeTheirOwnExtensionsOfRegularFiles) {
  fs::create_directories(m_dir.path() / "folder.json");
  ::mkfifo((m_dir.path() / "pipe.txt").c_str(), 0600);
  // The device never ends, so reading it would not finish. The link has a text extension, and only
  // a look at its target shows that it is no regular file.
  fs::create_symlink("/dev/zero", m_dir.path() / "zero.log");
  // One path may suit several adapters: README.MD goes to text and Markdown, data.JSON to text and
  // JSON. Names without an extension, such as README and .bashrc, count as text, but the empty
  // extension of "name." does not.
  const struct {
    std::string name;
    bool text, markdown, json;
  } cases[] = {
      {"README", true, false, false},       {"README.MD", true, true, false},
      {"notes.markdown", false, true, false}, {"data.JSON", true, false, true},
      {"main.rs", true, false, false},      {"config.toml", false, false, false},
      {"name.", false, false, false},       {".bashrc", true, false, false},
      {"table.csv", true, false, false},    {"x.yaml", true, false, false},
      {"folder.json", false, false, false}, {"pipe.txt", false, false, false},
      {"zero.log", false, false, false},    {"missing.txt", false, false, false},
  };
  for (const auto& c : cases) {
    const fs::path path = m_dir.path() / c.name;
    // Leaves the folder, the pipe and the link made above as they are, and keeps missing.txt
    // missing. The link check also stops a write through the link where its target does not exist.
    if (!fs::exists(path) && !fs::is_symlink(path) && c.name != "missing.txt") {
      write_file_text(path, "x");
    }
    EXPECT_EQ(text::TextAdapter().can_handle(path), c.text) << c.name;
    EXPECT_EQ(markdown::MarkdownAdapter().can_handle(path), c.markdown) << c.name;
    EXPECT_EQ(json::JsonAdapter().can_handle(path), c.json) << c.name;
  }
}

TEST_F(TextAdapters, CutLongTextsAtACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // The cap is 32,768 bytes. A text of just that length stays whole, and one more byte brings the
  // cut. The ellipsis is added after the cut, so a shortened result can be longer than the cap.
  const std::string exact(32768, 'a');
  EXPECT_EQ(extract<text::TextAdapter>(file("exact.txt", exact)), exact);
  EXPECT_EQ(extract<text::TextAdapter>(file("over.txt", exact + "b")), exact + ellipsis);
  // "é" takes bytes 32,768 and 32,769: the cut is made before it.
  const std::string before(32767, 'a');
  EXPECT_EQ(extract<markdown::MarkdownAdapter>(file("accent.md", before + "\xC3\xA9" + "tail")),
            before + ellipsis);
  // The same holds for the rewritten JSON, whose non-ASCII text is written as it is.
  const std::string long_string(32760, 'x');
  // The opening bracket, newline, indent and quote take 5 bytes and the x run 32,760, together
  // 32,765. The first é ends at byte 32,767; the second would end at 32,769, so it is left out
  // whole.
  const std::string json_content =
      extract<json::JsonAdapter>(file("long.json", "[\"" + long_string + "\u00e9\u00e9\u00e9\"]"));
  EXPECT_EQ(json_content, "[\n  \"" + long_string + "\u00e9" + ellipsis);
}

TEST_F(TextAdapters, KeepMarkupAndRefuseInvalidText) {
  const std::string markup = "# Title\n\n* item with **bold**\n\n```\ncode\n```\n";
  EXPECT_EQ(extract<markdown::MarkdownAdapter>(file("doc.md", markup)), markup);
  // Invalid bytes are refused, not replaced as in the delimited-text reader.
  EXPECT_EQ(extract<text::TextAdapter>(file("latin1.txt", "caf\xe9 au lait")),
            "error: stream did not contain valid UTF-8");
  auto items = text::TextAdapter().extract(m_dir.path() / "gone.txt");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().display(), "No such file or directory");
}

TEST_F(TextAdapters, RecordTheResolvedPathAndTheAdapter) {
  const fs::path real = file("real.txt", "hello");
  fs::create_symlink(real, m_dir.path() / "alias.txt");
  auto items = text::TextAdapter().extract(m_dir.path() / "alias.txt");
  ASSERT_TRUE(items) << items.error().display();
  const auto& item = items->front();
  EXPECT_TRUE(uuid::is_uuid(item.id));
  // The item names the link's target, not the path that was asked for.
  EXPECT_EQ(item.source, real.string());
  EXPECT_EQ(item.mime, "text/plain");
  EXPECT_EQ(item.metadata, zept::json::Value({{"adapter", "text"}}));
}

TEST_F(TextAdapters, RewriteJsonSortedAndPretty) {
  // Keys are sorted at each level and the last of two equal keys wins. 1.0 keeps its decimal, and
  // an escaped é is written as the character itself. The million brackets show that the depth
  // limit stops the parser before deep nesting can use up the stack.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {R"({"b": 1, "a": {"z": [], "y": {}}})",
       "{\n  \"a\": {\n    \"y\": {},\n    \"z\": []\n  },\n  \"b\": 1\n}"},
      {R"({"k": 1, "k": 2})", "{\n  \"k\": 2\n}"},
      {"  [1.0, 2.5, \"\u00fc\\u00e9\"]\n\n", "[\n  1.0,\n  2.5,\n  \"\u00fc\u00e9\"\n]"},
      {"{\"a\": 1} x", "error: validation error: syntax error"},
      {"{\"a\":\n  [1,}", "error: validation error: syntax error"},
      {std::string(129, '[') + std::string(129, ']'), "error: validation error: recursion limit exceeded"},
      {std::string(1000000, '['), "error: validation error: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const std::string content = extract<json::JsonAdapter>(file("case.json", c.input));
    // For syntax errors the expected text is only a marker. The parser's wording is left open, but
    // the message must give a line and a column.
    if (c.expected.starts_with("error: validation error: syntax error")) {
      EXPECT_TRUE(content.starts_with("error: validation error: ")) << content;
      EXPECT_NE(content.find("line"), std::string::npos) << content;
      EXPECT_NE(content.find("column"), std::string::npos) << content;
    } else {
      // Prints at most 40 characters of the input, since one case is a million bytes long.
      EXPECT_EQ(content, c.expected) << c.input.substr(0, 40);
    }
  }
  // 128 levels are still read.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_FALSE(extract<json::JsonAdapter>(file("deep.json", deepest)).starts_with("error"));
}

}  // namespace
}  // namespace zept::context::adapters
