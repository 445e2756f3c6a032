/*
 * Turns the parts of a Word package into one list of Markdown blocks and joins them, in the order
 * headers, body, footnotes, footers. The body goes through BodyWalk, which keeps the state of the
 * open paragraph, run and tables between XML events and adds a block when a paragraph or an
 * outermost table closes. The other parts go through TextCollector, which keeps bare text without
 * structure. Both handlers take text only inside "t" elements. A failed read or invalid UTF-8 in
 * the body fails the whole extraction, while a side part without usable text is left out.
 */
#include "documents/adapters/office/docx_text.hpp"

#include <optional>

#include "base/text.hpp"
#include "documents/adapters/office/xml_reader.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::documents::office {

namespace {

constexpr std::string_view k_body_part = "word/document.xml";

// Neither this handler nor BodyWalk checks in text() that a "t" element is open; both rely on the
// reader to honour wants_text().
class TextCollector final : public XmlHandler {
 public:
  void start(const XmlTag& tag) override {
    if (tag.local_name == "t")
      m_in_text = true;
  }
  void end(const XmlTag& tag) override {
    if (tag.local_name == "t")
      m_in_text = false;
  }
  void empty(const XmlTag&) override {}
  void text(std::string_view piece) override {
    m_out += piece;
    m_out += ' ';
  }
  bool wants_text() const override { return m_in_text; }

  std::string take() { return std::move(m_out); }

 private:
  bool m_in_text = false;
  std::string m_out;
};

// A "b" or "i" tag switches its mark off when its value says so.
bool mark_value(const XmlTag& tag) {
  const auto value = xml_attribute(tag.attributes, "val");
  // A tag without a value switches its mark on, so a bare "b" means bold while a "b" with the
  // value "0" means not bold.
  if (!value)
    return true;
  const std::string lower = zept::text::to_lower_ascii(*value);
  return !(lower == "0" || lower == "false" || lower == "off");
}

// The body walk. Tables nest: an inner table's cell texts join its enclosing cell.
class BodyWalk final : public XmlHandler {
 public:
  explicit BodyWalk(DocxContent& content, std::vector<std::string>& blocks)
      : m_content(content), m_blocks(blocks) {}

  void start(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "p") {
      m_paragraph.clear();
      m_in_paragraph = true;
      m_list_item = false;
      m_heading = 0;
    } else if (name == "r") {
      // Marks belong to one run. Clearing them here keeps the emphasis of an earlier run from
      // reaching a run that has no mark tags of its own.
      m_bold = m_italic = false;
    } else if (name == "t") {
      m_in_text = true;
    } else if (properties(tag)) {
    } else if (name == "tbl") {
      m_content.has_tables = true;
      // Each open table has its own entry on the stack, so the row and cell of an outer table stay
      // untouched while an inner one is read.
      m_tables.emplace_back();
    } else if (name == "tr") {
      if (!m_tables.empty())
        m_tables.back().row.clear();
    } else if (name == "tc") {
      if (!m_tables.empty()) {
        m_tables.back().cell.clear();
        m_tables.back().in_cell = true;
      }
    }
  }

  void empty(const XmlTag& tag) override {
    const auto name = tag.local_name;
    // The call does the work as well as the test: when it returns true the tag has been applied,
    // and the branch is empty on purpose.
    if (properties(tag)) {
    } else if (name == "tbl") {
      m_content.has_tables = true;
    } else if (name == "r") {
      m_bold = m_italic = false;
    }
  }

  void end(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "p") {
      paragraph_end();
    } else if (name == "r") {
      m_bold = m_italic = false;
    } else if (name == "t") {
      m_in_text = false;
    } else if (name == "b") {
      m_bold = false;
    } else if (name == "i") {
      m_italic = false;
    } else if (name == "tbl") {
      table_end();
    } else if (name == "tr") {
      // A row without cells is dropped. The row is copied here and cleared when the next "tr"
      // starts.
      if (!m_tables.empty() && !m_tables.back().row.empty()) {
        m_tables.back().rows.push_back(m_tables.back().row);
      }
    } else if (name == "tc") {
      if (!m_tables.empty()) {
        auto& table = m_tables.back();
        table.row.emplace_back(zept::text::trim_unicode(table.cell));
        table.in_cell = false;
      }
    }
  }

  void text(std::string_view raw) override {
    std::string piece(raw);
    // Pieces of nothing but blanks stay unmarked, since "** **" would show as stray asterisks.
    // When both marks are on, bold wins and italic is not written.
    if (!zept::text::trim_unicode(piece).empty()) {
      if (m_bold) {
        piece = "**" + piece + "**";
      } else if (m_italic) {
        piece = "*" + piece + "*";
      }
    }
    // The cell must be tested first, because a paragraph is usually open inside a cell as well.
    // Text sent to m_paragraph there would be lost, as paragraph_end() discards it while a table
    // is open.
    if (!m_tables.empty() && m_tables.back().in_cell) {
      m_tables.back().cell += piece;
    } else if (m_in_paragraph) {
      m_paragraph += piece;
    }
  }

  bool wants_text() const override { return m_in_text; }

 private:
  struct Table {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool in_cell = false;
  };

  // The tags that act alike as start and empty-element tags: emphasis, list item and style.
  bool properties(const XmlTag& tag) {
    const auto name = tag.local_name;
    if (name == "b") {
      m_bold = mark_value(tag);
    } else if (name == "i") {
      m_italic = mark_value(tag);
    } else if (name == "numPr") {
      m_list_item = true;
    } else if (name == "pStyle") {
      heading_check(tag);
    } else {
      return false;
    }
    return true;
  }

  void heading_check(const XmlTag& tag) {
    const auto value = xml_attribute(tag.attributes, "val");
    if (!value)
      return;
    // The first level that matches wins, and the comparison is case-sensitive. "Heading2" and a
    // bare "2" both give 2; "Heading4" matches nothing, leaves m_heading at 0 and so comes out as
    // an ordinary paragraph.
    for (int level = 1; level <= 3; ++level) {
      const std::string digit = std::to_string(level);
      if (value->find("Heading" + digit) != std::string_view::npos || *value == digit) {
        m_heading = level;
        return;
      }
    }
  }

  void paragraph_end() {
    // With a table open, the text has already gone to the cell, so the paragraph adds no block and
    // is not counted.
    if (!m_tables.empty()) {
      m_in_paragraph = false;
      return;
    }
    const std::string_view trimmed = zept::text::trim_unicode(m_paragraph);
    if (!trimmed.empty()) {
      // Words are counted before the "#" or "-" is put in front, so that these markers do not
      // count as words.
      m_content.word_count += zept::text::count_words(trimmed);
      std::string block;
      // A heading that is also a list item is written as a heading only: level 2 with the text
      // "Scope" gives "## Scope".
      if (m_heading > 0) {
        block = std::string(static_cast<std::size_t>(m_heading), '#') + " " + std::string(trimmed);
      } else if (m_list_item) {
        block = "- " + std::string(trimmed);
      } else {
        block = std::string(trimmed);
      }
      m_blocks.push_back(std::move(block));
      ++m_content.paragraph_count;
    }
    m_in_paragraph = false;
  }

  void table_end() {
    if (m_tables.empty())
      return;
    // The table is taken off the stack first, so that back() below is the table around it, if
    // there is one.
    Table finished = std::move(m_tables.back());
    m_tables.pop_back();
    if (!m_tables.empty()) {
      // An inner table becomes text of the cell that holds it.
      std::string& cell = m_tables.back().cell;
      for (const auto& row : finished.rows) {
        for (const auto& text : row) {
          const std::string_view trimmed = zept::text::trim_unicode(text);
          if (trimmed.empty())
            continue;
          if (!cell.empty())
            cell += ' ';
          cell += trimmed;
        }
      }
      return;
    }
    if (!finished.rows.empty()) {
      m_blocks.push_back(adapters::render_markdown_table(finished.rows));
      // The empty block doubles the gap after the table: joined with "\n\n", it leaves four line
      // breaks before the next block.
      m_blocks.emplace_back();
    }
  }

  // Both references must outlive the walk. They are filled as the tags arrive, so the blocks
  // finished before an XML error are kept.
  DocxContent& m_content;
  std::vector<std::string>& m_blocks;
  std::string m_paragraph;
  // The open tables, innermost last; empty outside tables.
  std::vector<Table> m_tables;
  bool m_in_text = false, m_bold = false, m_italic = false, m_in_paragraph = false;
  bool m_list_item = false;
  int m_heading = 0;
};

void append_side_part(ZipArchive& archive, const std::string& name, std::string_view label,
                      std::vector<std::string>& blocks) {
  const auto xml = read_part_text(archive, name);
  if (!xml)
    return;
  const std::string collected = collect_xml_text(*xml);
  const std::string_view trimmed = zept::text::trim_unicode(collected);
  if (!trimmed.empty())
    blocks.push_back(std::string(label) + std::string(trimmed));
}

}  // namespace

std::string collect_xml_text(std::string_view xml) {
  TextCollector collector;
  // The parse result is not looked at: whatever text was gathered is returned, even when the XML
  // turns out to be damaged.
  read_xml(xml, collector);
  return collector.take();
}

std::optional<std::string> read_part_text(ZipArchive& archive, std::string_view name) {
  auto read = archive.read(name);
  if (!read || !zept::text::is_valid_utf8(read->bytes))
    return std::nullopt;
  return std::move(read->bytes);
}

Result<DocxContent> extract_docx_text(ZipArchive& archive) {
  DocxContent content;
  std::vector<std::string> blocks;
  for (int n = 1; n <= 3; ++n) {
    append_side_part(archive, "word/header" + std::to_string(n) + ".xml", "> [Header] ", blocks);
  }

  if (auto body = archive.read(k_body_part)) {
    // A body read only in part is refused, whereas read_part_text() hands on what it got for the
    // side parts.
    if (body->error)
      return fail(AppError::plain(*body->error));
    if (!zept::text::is_valid_utf8(body->bytes)) {
      return fail(AppError::plain("stream did not contain valid UTF-8"));
    }
    BodyWalk walk(content, blocks);
    // Damaged XML does not fail the extraction. The text read so far stays, and the warning lowers
    // the confidence from 0.98 to 0.85 at the end.
    if (auto error = read_xml(body->bytes, walk)) {
      content.warnings.push_back("XML error in docx body: " + *error);
    }
  }

  if (const auto footnotes = read_part_text(archive, "word/footnotes.xml")) {
    const std::string collected = collect_xml_text(*footnotes);
    const std::string_view trimmed = zept::text::trim_unicode(collected);
    if (!trimmed.empty()) {
      blocks.emplace_back();
      blocks.push_back("---\n**Footnotes:**\n" + std::string(trimmed));
    }
  }
  for (int n = 1; n <= 3; ++n) {
    append_side_part(archive, "word/footer" + std::to_string(n) + ".xml", "> [Footer] ", blocks);
  }
  content.text = zept::text::join(blocks, "\n\n");
  content.confidence = content.warnings.empty() ? 0.98 : 0.85;
  return content;
}

}  // namespace zept::documents::office
