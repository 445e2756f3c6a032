/*
 * write_pdf streams cairo's output into one string, then hands that string to finish_links, which
 * parses it and rewrites the link annotations. CairoHandles owns the surface, the context and the
 * loaded faces for the length of the drawing. load_fonts must run before the pages are drawn,
 * because PageDrawer looks faces up by id and skips text whose font it does not find. One
 * PageDrawer visits the operations of all pages in order and carries the current colours and line
 * width between them. The surface has to be finished before the string is a complete PDF.
 */
#include "pdf/compiler/pdf_writer.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
// qpdf 11 asks its users to say they use no deprecated pointer holder.
#define POINTERHOLDER_TRANSITION 4
#include <cstring>
#include <map>
#include <mutex>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/compiler/images.hpp"

namespace zept::pdf::compiler {
namespace {

AppError invalid_output() {
  return AppError::validation("Vector PDF compiler produced invalid output");
}

// cairo may keep a font face in its caches after the document is done, so the faces' library
// lives as long as the process.
FT_Library freetype() {
  // Made on the first call, in a way that is safe across threads. A failed start leaves null for
  // good, so each later load_fonts fails too.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0)
      made = nullptr;
    return made;
  }();
  return library;
}

// cairo tells user data apart by the address of the key, so its content does not matter, but it
// must stay one static object.
const cairo_user_data_key_t k_ft_face_key{};

// cairo calls this when the last reference to a font face goes, so the FreeType face is never
// closed while cairo can still read glyphs from it.
void release_face(void* face) {
  FT_Done_Face(static_cast<FT_Face>(face));
}

// Releases whatever was created, on every way out of write_pdf. Members may still be null when an
// early return happens, hence the checks in the destructor.
struct CairoHandles {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::map<std::string, cairo_font_face_t*> fonts;
  ~CairoHandles() {
    for (auto& [id, face] : fonts)
      cairo_font_face_destroy(face);
    if (cr != nullptr)
      cairo_destroy(cr);
    if (surface != nullptr)
      cairo_surface_destroy(surface);
  }
};

// cairo calls this with successive chunks of the file. The closure is the string in write_pdf,
// which is declared outside the scope of CairoHandles because destroying an unfinished surface can
// still write to it. The data holds zero bytes, so the length must be passed on.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The operations measure y upwards from the bottom of the page and cairo measures it downwards
// from the top. A y of 0 becomes k_page_height, the bottom edge.
double cairo_y(double pdf_y) {
  return k_page_height - pdf_y;
}

// Puts a value in the single quotes of cairo's tag attribute syntax. A quote or backslash inside
// gets a backslash in front, so it's becomes 'it\'s' and cannot end the value early.
std::string quoted_attribute(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'')
      out += '\\';
    out += c;
  }
  return out + "'";
}

// Checks that the clusters add up to exactly the text's bytes and the glyph count. For the text
// "fi" drawn as one ligature, a single cluster of 2 bytes and 1 glyph passes. cairo puts the
// context in an error state on clusters that do not add up, which would make the whole document
// fail.
bool clusters_cover(const op::Text& text) {
  std::size_t bytes = 0, glyphs = 0;
  for (const auto& cluster : text.clusters) {
    if (cluster.bytes < 0 || cluster.glyphs < 0 || (cluster.bytes == 0 && cluster.glyphs == 0)) {
      return false;
    }
    bytes += static_cast<std::size_t>(cluster.bytes);
    glyphs += static_cast<std::size_t>(cluster.glyphs);
  }
  return bytes == text.text.size() && glyphs == text.glyphs.size();
}

// A visitor with one overload for each kind of operation. The Set operations only record state;
// colour and width reach cairo when a shape is drawn. It must be passed to std::visit as the same
// object each time, or that state is lost.
class PageDrawer {
 public:
  PageDrawer(CairoHandles& handles, const PdfDocument& document)
      : m_handles(handles), m_cr(handles.cr), m_document(document) {}

  void operator()(const op::SetFill& op) { m_fill = op.colour; }
  void operator()(const op::SetStroke& op) { m_stroke = op.colour; }
  void operator()(const op::SetLineWidth& op) { m_line_width = op.width; }

  void operator()(const op::Rect& op) {
    // cairo's rectangle grows downwards from its top edge, so the top is what gets converted: y
    // 100 with height 20 starts at k_page_height - 120.
    cairo_rectangle(m_cr, op.x, cairo_y(op.y + op.height), op.width, op.height);
    if (op.filled) {
      source(m_fill);
      cairo_fill(m_cr);
    } else {
      source(m_stroke);
      cairo_set_line_width(m_cr, m_line_width);
      cairo_stroke(m_cr);
    }
  }

  void operator()(const op::Line& op) {
    source(m_stroke);
    cairo_set_line_width(m_cr, m_line_width);
    cairo_move_to(m_cr, op.x1, cairo_y(op.y1));
    cairo_line_to(m_cr, op.x2, cairo_y(op.y2));
    cairo_stroke(m_cr);
  }

  void operator()(const op::Image& op) {
    // An image index out of range, or bytes that do not decode, leave the picture out without
    // failing the document.
    if (op.image >= m_document.images.size())
      return;
    const auto& image = m_document.images[op.image];
    const auto decoded = decode_image(image.bytes, true);
    if (!decoded)
      return;
    cairo_surface_t* surface = nullptr;
    if (decoded->jpeg) {
      // The file's own bytes go into the PDF; the pixels are never needed.
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(decoded->width),
                                           static_cast<int>(decoded->height));
      // No copy is made and no release function is given, so the document's image bytes must stay
      // alive and unchanged until the surface is finished.
      cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG,
                                  reinterpret_cast<const unsigned char*>(image.bytes.data()),
                                  image.bytes.size(), nullptr, nullptr);
    } else {
      surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(decoded->width),
                                           static_cast<int>(decoded->height));
      // cairo requires a flush before its pixels are written directly and a mark_dirty after, so
      // that it does not go on using an older state.
      cairo_surface_flush(surface);
      unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      if (data != nullptr) {
        for (std::uint32_t y = 0; y < decoded->height; ++y) {
          // Copied row by row because cairo may pad its rows: the target advances by the stride in
          // bytes, the source by the width in pixels of 4 bytes.
          std::memcpy(data + static_cast<std::size_t>(y) * stride,
                      decoded->pixels.data() + static_cast<std::size_t>(y) * decoded->width,
                      static_cast<std::size_t>(decoded->width) * 4);
        }
      }
      cairo_surface_mark_dirty(surface);
    }
    // Height on the page in points: 200 pixels at scale 0.5 show as 100, so the top edge lies 100
    // above op.y.
    const double shown = decoded->height * static_cast<double>(op.scale);
    // The save and restore pair keeps the image's shift and scale from moving everything drawn
    // after it.
    cairo_save(m_cr);
    cairo_translate(m_cr, op.x, cairo_y(op.y + shown));
    cairo_scale(m_cr, op.scale, op.scale);
    cairo_set_source_surface(m_cr, surface, 0, 0);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
    cairo_surface_destroy(surface);
  }

  void operator()(const op::Link& op) {
    const std::string attributes = "uri=" + quoted_attribute(op.uri) + " rect=[" + number(op.x) +
                                   " " + number(cairo_y(op.y + op.height)) + " " +
                                   number(op.width) + " " + number(op.height) + "]";
    // The tag encloses no drawing; the clickable area comes from the rect attribute alone, given
    // as left, top, width and height in cairo's downward coordinates.
    cairo_tag_begin(m_cr, CAIRO_TAG_LINK, attributes.c_str());
    cairo_tag_end(m_cr, CAIRO_TAG_LINK);
  }

  void operator()(const op::Text& op) {
    const auto face = m_handles.fonts.find(op.font);
    if (face == m_handles.fonts.end() || op.glyphs.empty())
      return;
    // Text brings its own colour and leaves m_fill as it was.
    source(op.fill);
    cairo_set_font_face(m_cr, face->second);
    cairo_set_font_size(m_cr, op.size);
    std::vector<cairo_glyph_t> glyphs;
    for (const auto& glyph : op.glyphs) {
      // Each glyph gets an absolute position. dy is added after the flip, so a positive dy moves
      // the glyph down.
      glyphs.push_back({glyph.glyph, op.x + glyph.dx, cairo_y(op.y) + glyph.dy});
    }
    std::vector<cairo_text_cluster_t> clusters;
    if (clusters_cover(op)) {
      for (const auto& cluster : op.clusters)
        clusters.push_back({cluster.bytes, cluster.glyphs});
    } else {
      // Without usable clusters, one cluster ties the whole text to all the glyphs. The text can
      // still be extracted, only not glyph by glyph.
      clusters.push_back({static_cast<int>(op.text.size()), static_cast<int>(op.glyphs.size())});
    }
    // Passing the text along with the glyphs is what lets a reader search and copy it. With the
    // backward flag, clusters stay in text order but are matched to the glyphs from the last to
    // the first.
    cairo_show_text_glyphs(m_cr, op.text.data(), static_cast<int>(op.text.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(),
                           static_cast<int>(clusters.size()),
                           op.backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD
                                       : static_cast<cairo_text_cluster_flags_t>(0));
  }

 private:
  // Fixed notation with three decimals, so 12.5 gives "12.500" and no exponent enters the
  // attribute string.
  static std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
  }

  void source(const Rgb& colour) { cairo_set_source_rgb(m_cr, colour.r, colour.g, colour.b); }

  CairoHandles& m_handles;
  cairo_t* m_cr;
  const PdfDocument& m_document;
  Rgb m_fill{0, 0, 0};
  Rgb m_stroke{0, 0, 0};
  float m_line_width = 1;
};

// Opens each font of the document and stores its cairo face under the font's id. The first font
// that cannot be opened fails the whole document; faces already stored are released by
// CairoHandles.
Result<void> load_fonts(CairoHandles& handles, const PdfDocument& document) {
  FT_Library library = freetype();
  if (library == nullptr) {
    return fail(AppError::validation("Failed to parse a TrueType font for PDF embedding"));
  }
  for (const auto& font : document.fonts) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, font.file.c_str(), font.index, &face) != 0) {
      return fail(AppError::validation("Failed to parse a TrueType font for PDF embedding"));
    }
    cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    // From here on the cairo face owns the FreeType face. If attaching fails, the callback is not
    // registered, so both are released by hand, the cairo face first because it uses the other.
    if (cairo_font_face_set_user_data(cairo_face, &k_ft_face_key, face, release_face) !=
        CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(cairo_face);
      FT_Done_Face(face);
      return fail(AppError::validation("Failed to parse a TrueType font for PDF embedding"));
    }
    handles.fonts.emplace(font.id, cairo_face);
  }
  return {};
}

// Sets border, colour and highlight on every link annotation, in place of the width-0 border
// style cairo writes.
Result<std::string> finish_links(const std::string& bytes) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so bytes must outlive pdf.
    pdf.processMemoryFile("generated.pdf", bytes.data(), bytes.size());
    bool changed = false;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      // A page without annotations yields a null object here, which the array test passes over.
      auto annotations = page.getObjectHandle().getKey("/Annots");
      if (!annotations.isArray())
        continue;
      for (int i = 0; i < annotations.getArrayNItems(); ++i) {
        auto annotation = annotations.getArrayItem(i);
        if (!annotation.isDictionary() || !annotation.getKey("/Subtype").isNameAndEquals("/Link")) {
          continue;
        }
        annotation.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 1]"));
        annotation.replaceKey("/C", QPDFObjectHandle::parse("[0 1 1]"));
        annotation.replaceKey("/H", QPDFObjectHandle::newName("/I"));
        // A /BS entry takes precedence over /Border, so the new border would have no effect if it
        // stayed.
        annotation.removeKey("/BS");
        changed = true;
      }
    }
    // With no links the bytes go back as cairo wrote them, which saves a rewrite.
    if (!changed)
      return bytes;
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return fail(invalid_output());
  }
}

}  // namespace

Result<std::string> write_pdf(const PdfDocument& document, const std::vector<PendingPdfPage>& pages,
                              const std::vector<PdfOutlineEntry>& outline) {
  std::string bytes;
  {
    CairoHandles handles;
    handles.surface =
        cairo_pdf_surface_create_for_stream(append_bytes, &bytes, k_page_width, k_page_height);
    cairo_pdf_surface_set_metadata(handles.surface, CAIRO_PDF_METADATA_TITLE,
                                   document.title.c_str());
    handles.cr = cairo_create(handles.surface);
    ZEPT_TRY(load_fonts(handles, document));
    PageDrawer drawer(handles, document);
    for (const auto& page : pages) {
      for (const auto& op : page.ops)
        std::visit(drawer, op);
      // Ends the page even when it had no operations, so page numbers in the outline keep
      // matching.
      cairo_show_page(handles.cr);
    }
    for (const auto& entry : outline) {
      // cairo counts pages from 1, so "page=1" is the first.
      const auto target = "page=" + std::to_string(entry.page);
      cairo_pdf_surface_add_outline(handles.surface, CAIRO_PDF_OUTLINE_ROOT, entry.title.c_str(),
                                    target.c_str(), static_cast<cairo_pdf_outline_flags_t>(0));
    }
    // A cairo context keeps its first error and ignores later calls, so one check covers all the
    // drawing. Finishing then writes the rest of the file, and the surface status covers that
    // part.
    const auto drawn = cairo_status(handles.cr);
    cairo_surface_finish(handles.surface);
    if (drawn != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(handles.surface) != CAIRO_STATUS_SUCCESS) {
      return fail(invalid_output());
    }
  }
  return finish_links(bytes);
}

}  // namespace zept::pdf::compiler
