#pragma once

// The PDF reader: a document loaded from a file's bytes, its pages and the text of each page.
// This is the only header in front of the PDF library.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace poppler {
class document;
}

namespace zept::documents::adapters::pdf {

class PdfDocument {
 public:
  // Loads a document from the whole content of a file. The failure is Validation with the
  // library's description; a document that needs a password counts as one that cannot be loaded.
  static Result<PdfDocument> load(std::vector<char> bytes);
  // Whether the library takes the bytes for a PDF document, one locked by a password included.
  static bool is_document(std::vector<char> bytes);

  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  int page_count() const;
  // The text of the page at `index` (counted from 0) as UTF-8, laid out as on the page, so that
  // columns stay apart by runs of blanks. The failure is Validation with the library's description.
  Result<std::string> page_text(int index) const;

  // The short name of the component that produces the text.
  static constexpr const char* k_extractor = "poppler";

 private:
  explicit PdfDocument(std::unique_ptr<poppler::document> document);

  std::unique_ptr<poppler::document> m_document;
};

}  // namespace zept::documents::adapters::pdf
