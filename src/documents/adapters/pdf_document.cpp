#include "documents/adapters/pdf_document.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>
#include <vector>

#include "base/log.hpp"

namespace zept::documents::adapters::pdf {

namespace {

constexpr std::string_view k_log_target = "zept_lib::context::adapters::pdf";

// The library reports failures only through one process-wide message function, not through the
// result of a load. Each thread keeps the last message of its own current call, so loads on
// different threads cannot take each other's descriptions.
thread_local std::string* t_last_message = nullptr;

void keep_message(const std::string& message, void*) {
  // Messages come as "error: {text}" or "error ({offset}): {text}"; the text is the description.
  std::string_view text = message;
  if (text.starts_with("error")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos)
      text.remove_prefix(colon + 2);
  }
  if (t_last_message != nullptr)
    *t_last_message = std::string(text);
  log::debug(k_log_target, "PDF reader: {}", message);
}

void install_message_function() {
  static std::once_flag installed;
  // Once installed, the library no longer prints its messages on standard error.
  std::call_once(installed, [] { poppler::set_debug_error_function(keep_message, nullptr); });
}

// Collects the library's messages for the duration of one call on this thread.
class MessageScope {
 public:
  MessageScope() : m_previous(t_last_message) {
    install_message_function();
    t_last_message = &m_message;
  }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;
  ~MessageScope() { t_last_message = m_previous; }

  std::string take_or(std::string fallback) {
    return m_message.empty() ? std::move(fallback) : std::move(m_message);
  }

 private:
  std::string m_message;
  std::string* m_previous;
};

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<poppler::document> document)
    : m_document(std::move(document)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::load(std::vector<char> bytes) {
  MessageScope messages;
  // The library takes the bytes over; they are not copied.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&bytes));
  if (!document)
    return fail(AppError::validation(messages.take_or("the file is not a readable PDF document")));
  // A locked document has no readable pages; asking it for them is not safe.
  if (document->is_locked())
    return fail(AppError::validation("the document is protected by a password"));
  return PdfDocument(std::move(document));
}

bool PdfDocument::is_document(std::vector<char> bytes) {
  MessageScope messages;
  const std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&bytes));
  return document != nullptr;
}

int PdfDocument::page_count() const {
  return m_document->pages();
}

Result<std::string> PdfDocument::page_text(int index) const {
  MessageScope messages;
  std::unique_ptr<poppler::page> page(m_document->create_page(index));
  if (!page)
    return fail(AppError::validation(messages.take_or("the page could not be read")));
  const poppler::byte_array utf8 =
      page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace zept::documents::adapters::pdf
