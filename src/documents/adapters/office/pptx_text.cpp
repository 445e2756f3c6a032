/*
 * Reads a presentation package into slides with titles, paragraphs, tables and notes. The
 * relationships of the presentation are read first, because its slide list names slides only by
 * relationship id. Each slide part then runs through one streaming handler that writes straight
 * into the slide's content, and the notes are looked up from the slide's own part name. A part
 * that can't be read adds nothing, and only XML errors within a slide leave a warning, which also
 * lowers the confidence.
 */
#include "documents/adapters/office/pptx_text.hpp"

#include <map>

#include "base/text.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/xml_reader.hpp"

namespace zept::context::office {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return zept::text::to_lower_ascii(a) == zept::text::to_lower_ascii(b);
}

// An absent part means no visits, and an XML error ends them without a report, so callers must
// cope with a partial result.
template <class Visit>
void visit_tags(ZipArchive& archive, std::string_view part, Visit visit) {
  const auto xml = read_part_text(archive, part);
  if (!xml) return;
  TagVisitor<Visit> visitor(std::move(visit));
  read_xml(*xml, visitor);
}

// Flags record which elements are open, and the buffers gather text until the matching end tag
// hands it on.
class SlideWalk final : public XmlHandler {
 public:
  explicit SlideWalk(SlideContent& slide) : m_slide(slide) {}

  void start(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "sp") {
      // The placeholder tag comes after the start of its shape, so the flag is cleared here and
      // set by title_check.
      m_in_title_shape = false;
    } else if (name == "ph") {
      title_check(tag);
    } else if (name == "p") {
      m_paragraph.clear();
      m_in_paragraph = true;
    } else if (name == "t") {
      m_in_text = true;
    } else if (name == "tbl") {
      m_rows.clear();
      m_in_table = true;
    } else if (name == "tr") {
      m_row.clear();
    } else if (name == "tc") {
      m_cell.clear();
      m_in_cell = true;
    }
  }
  void empty(const XmlTag& tag) override {
    // A placeholder is often a self-closing tag, so it's checked here as well as in start.
    if (tag.local_name == "ph") title_check(tag);
  }
  void end(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "p") {
      paragraph_end();
    } else if (name == "t") {
      m_in_text = false;
    } else if (name == "tbl") {
      if (!m_rows.empty()) m_slide.tables.push_back(m_rows);
      m_in_table = false;
    } else if (name == "tr") {
      if (!m_row.empty()) m_rows.push_back(m_row);
    } else if (name == "tc") {
      // A blank cell is added too, which keeps the later cells of the row in their columns.
      m_row.emplace_back(zept::text::trim_unicode(m_cell));
      m_in_cell = false;
    }
  }
  void text(std::string_view piece) override {
    // The cell is tested first because its paragraphs set m_in_paragraph as well, and
    // paragraph_end discards paragraph text inside a table.
    if (m_in_cell) {
      m_cell += piece;
    } else if (m_in_paragraph) {
      m_paragraph += piece;
    }
  }
  bool wants_text() const override { return m_in_text; }

 private:
  void title_check(const XmlTag& tag) {
    const auto type = xml_attribute(tag.attributes, "type");
    if (type && (*type == "title" || *type == "ctrTitle")) m_in_title_shape = true;
  }
  void paragraph_end() {
    if (m_in_table) {
      m_in_paragraph = false;
      return;
    }
    const std::string_view trimmed = zept::text::trim_unicode(m_paragraph);
    if (!trimmed.empty()) {
      // Only the first non-blank paragraph of a title shape becomes the title. With "Plan" and
      // "Draft" in that shape, "Plan" is the title and "Draft" a bullet point.
      if (!m_slide.title && m_in_title_shape) {
        m_slide.title = std::string(trimmed);
      } else {
        m_slide.bullet_points.emplace_back(trimmed);
      }
    }
    m_in_paragraph = false;
  }

  SlideContent& m_slide;
  bool m_in_text = false, m_in_paragraph = false, m_in_title_shape = false, m_in_table = false,
       m_in_cell = false;
  std::string m_paragraph, m_cell;
  std::vector<std::string> m_row;
  std::vector<std::vector<std::string>> m_rows;
};

// The notes of a slide are the part its own relationships name. Only a slide without a
// relationship part falls back to the notes part of its position.
std::optional<std::string> notes_part(ZipArchive& archive, const std::string& slide_part,
                                      std::uint64_t position) {
  const auto slash = slide_part.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : slide_part.substr(0, slash);
  const std::string file = slash == std::string::npos ? slide_part : slide_part.substr(slash + 1);
  // For "ppt/slides/slide3.xml" this gives "ppt/slides/_rels/slide3.xml.rels".
  const std::string rels = (folder.empty() ? std::string() : folder + "/") + "_rels/" + file + ".rels";
  if (!archive.index_of(rels)) return "ppt/notesSlides/notesSlide" + std::to_string(position) + ".xml";
  std::optional<std::string> found;
  visit_tags(archive, rels, [&](const XmlTag& tag) {
    if (found || tag.local_name != "Relationship") return;
    const auto type = xml_attribute(tag.attributes, "Type");
    const auto target = xml_attribute(tag.attributes, "Target");
    // Only the end of the type is compared, so the namespace before it may differ. The first match
    // wins.
    if (type && target && type->ends_with("/notesSlide")) found = resolve_part_target(folder, *target);
  });
  return found;
}

}  // namespace

std::string resolve_part_target(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> parts;
  if (!target.starts_with('/')) {
    for (auto piece : zept::text::split(folder, '/')) {
      if (!piece.empty()) parts.push_back(piece);
    }
  }
  for (auto piece : zept::text::split(target, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." above the package root is dropped: "../../../a.xml" from "ppt/slides" gives
      // "a.xml".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out;
  for (auto piece : parts) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

PresentationContent extract_pptx_text(ZipArchive& archive) {
  PresentationContent content;

  std::map<std::string, std::string, std::less<>> relationships;
  visit_tags(archive, "ppt/_rels/presentation.xml.rels", [&](const XmlTag& tag) {
    if (tag.local_name != "Relationship") return;
    const auto id = xml_attribute(tag.attributes, "Id");
    const auto target = xml_attribute(tag.attributes, "Target");
    if (!id || !target) return;
    std::string_view path = *target;
    std::string resolved;
    if (path.starts_with('/')) {
      while (path.starts_with('/')) path.remove_prefix(1);
      resolved = std::string(path);
    } else {
      resolved = "ppt/" + std::string(path);
    }
    // Of two relationships with the same id, the later one counts.
    relationships[std::string(*id)] = std::move(resolved);
  });

  std::vector<std::string> slide_parts;
  visit_tags(archive, "ppt/presentation.xml", [&](const XmlTag& tag) {
    if (tag.local_name != "sldId") return;
    std::optional<std::string_view> id;
    for (const auto& [name, value] : tag.attributes) {
      // The tag also has a plain "id" that is no relationship id, so "r:id" is sought first and
      // the plain one is only a fallback.
      if (equal_ignoring_ascii_case(name, "r:id")) {
        id = value;
        break;
      }
    }
    if (!id) id = xml_attribute(tag.attributes, "id");
    if (!id) return;
    // An id without a relationship is passed over and uses up no slide number.
    if (auto found = relationships.find(*id); found != relationships.end()) {
      slide_parts.push_back(found->second);
    }
  });
  // Without a usable slide list, slides come in the order the archive names them. The prefix keeps
  // out the relationship parts in "_rels".
  if (slide_parts.empty()) {
    for (const auto& name : archive.names()) {
      if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) slide_parts.push_back(name);
    }
  }

  std::uint64_t position = 0;
  for (const auto& part : slide_parts) {
    // Counted before the part is read, so an unreadable second slide of three leaves the numbers 1
    // and 3, with total_slides at 2.
    ++position;
    const auto xml = read_part_text(archive, part);
    if (!xml) continue;
    SlideContent slide;
    slide.slide_number = position;
    SlideWalk walk(slide);
    // After an error the slide is still kept, with whatever was gathered up to that point.
    if (auto error = read_xml(*xml, walk)) {
      content.warnings.push_back("XML error in slide " + std::to_string(position) + ": " + *error);
    }
    if (const auto notes = notes_part(archive, part, position)) {
      if (const auto notes_xml = read_part_text(archive, *notes)) {
        const std::string collected = collect_xml_text(*notes_xml);
        const std::string_view trimmed = zept::text::trim_unicode(collected);
        if (!trimmed.empty()) slide.notes = std::string(trimmed);
      }
    }
    content.slides.push_back(std::move(slide));
  }
  content.total_slides = content.slides.size();
  content.confidence = content.warnings.empty() ? 0.98 : 0.85;
  return content;
}

}  // namespace zept::context::office
