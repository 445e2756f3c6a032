#include "documents/adapters/office/xml_reader.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <limits>
#include <memory>

namespace zept::documents::office {

namespace {

constexpr std::string_view k_document_type_refusal = "document type declarations are not allowed";

std::string_view local_part(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

struct FreeParser {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Expat reports an empty-element tag as a start and an end with no bytes of its own; the start
// is therefore held back until the next event tells which it was.
class Session {
 public:
  Session(XML_Parser parser, XmlHandler& handler) : m_parser(parser), m_handler(handler) {}

  static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<Session*>(data);
    ++self.m_events;
    self.flush_text();
    self.flush_start();
    self.m_pending_name = name;
    self.m_pending_attributes.clear();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      self.m_pending_attributes.emplace_back(a[0], a[1]);
    }
    self.m_has_pending = true;
  }

  static void on_end(void* data, const XML_Char* name) {
    auto& self = *static_cast<Session*>(data);
    ++self.m_events;
    self.flush_text();
    const std::string_view tag_name = name;
    if (self.m_has_pending && XML_GetCurrentByteCount(self.m_parser) == 0) {
      self.m_has_pending = false;
      self.m_handler.empty(
          XmlTag{self.m_pending_name, local_part(self.m_pending_name), self.m_pending_attributes});
      return;
    }
    self.flush_start();
    static const XmlAttributes k_none;
    self.m_handler.end(XmlTag{tag_name, local_part(tag_name), k_none});
  }

  static void on_text(void* data, const XML_Char* text, int length) {
    auto& self = *static_cast<Session*>(data);
    ++self.m_events;
    self.flush_start();
    if (self.m_handler.wants_text())
      self.m_text.append(text, static_cast<std::size_t>(length));
  }

  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& self = *static_cast<Session*>(data);
    self.m_refusal = fmt::format("{} (line {}, column {})", k_document_type_refusal,
                                 XML_GetCurrentLineNumber(self.m_parser),
                                 XML_GetCurrentColumnNumber(self.m_parser) + 1);
    XML_StopParser(self.m_parser, XML_FALSE);
  }

  // Delivers what is held back: at the end of input, and before an error is reported, since a
  // start that an error follows was no empty-element tag.
  void finish() {
    flush_text();
    flush_start();
  }

  std::optional<std::string> m_refusal;
  std::uint64_t m_events = 0;  // tags and texts seen, to tell whether a piece finished a token

 private:
  void flush_start() {
    if (!m_has_pending)
      return;
    m_has_pending = false;
    m_handler.start(XmlTag{m_pending_name, local_part(m_pending_name), m_pending_attributes});
  }
  void flush_text() {
    if (m_text.empty())
      return;
    std::string text = std::move(m_text);
    m_text.clear();
    m_handler.text(text);
  }

  XML_Parser m_parser;
  XmlHandler& m_handler;
  bool m_has_pending = false;
  std::string m_pending_name;
  XmlAttributes m_pending_attributes;
  std::string m_text;
};

}  // namespace

// The parser scans an unfinished token again from its start at every call, so small pieces of
// one huge token (a bomb of digits, a giant attribute) would cost quadratic time. Pieces are
// therefore gathered before they are parsed: 64 KiB while the parser reports events, twice as
// much after each call that reported none (a token is still open), up to 16 MiB. The time for
// a huge token stays linear, and an ordinary part never holds more than a small piece.
constexpr std::size_t k_least_feed = 1 << 16;
constexpr std::size_t k_feed_size = 1 << 24;

// Whether more input could still make an error of a parse that was told its input ended go away:
// the input may have stopped inside a token, a character or the root element.
bool more_input_may_mend(XML_Error error) {
  switch (error) {
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_INCOMPLETE_PE:
    case XML_ERROR_ABORTED:
      return true;
    default:
      return false;
  }
}

// The error of a first piece that gave no event, read as if the input ended with it: an error
// that more input cannot mend is the one the whole part would end with, at the same place. A
// part that is no XML from its first byte (a run of digits, say, which the reader takes for one
// unfinished token) then fails at once instead of after all of it was inflated.
std::optional<std::string> certain_error_of_first_piece(std::string_view piece) {
  std::unique_ptr<XML_ParserStruct, FreeParser> probe(XML_ParserCreate("UTF-8"));
  if (probe == nullptr)
    return std::nullopt;
  // A document type declaration stops the probe: the real reader refuses it itself.
  XML_SetUserData(probe.get(), probe.get());
  XML_SetStartDoctypeDeclHandler(
      probe.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        XML_StopParser(static_cast<XML_Parser>(data), XML_FALSE);
      });
  XML_SetParamEntityParsing(probe.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(probe.get(), piece.data(), static_cast<int>(piece.size()), XML_TRUE) ==
      XML_STATUS_OK) {
    return std::nullopt;
  }
  const XML_Error error = XML_GetErrorCode(probe.get());
  if (more_input_may_mend(error))
    return std::nullopt;
  return fmt::format("{} (line {}, column {})", XML_ErrorString(error),
                     XML_GetCurrentLineNumber(probe.get()),
                     XML_GetCurrentColumnNumber(probe.get()) + 1);
}

constexpr std::size_t k_probe_size = 1 << 20;

struct XmlStream::State {
  explicit State(XmlHandler& handler)
      // No namespace processing: names keep their prefixes, as the office formats name
      // attributes such as "r:id" by them.
      : parser(XML_ParserCreate("UTF-8")), session(parser.get(), handler) {}

  std::string error_text() {
    if (session.m_refusal)
      return *session.m_refusal;
    return fmt::format("{} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser.get())),
                       XML_GetCurrentLineNumber(parser.get()),
                       XML_GetCurrentColumnNumber(parser.get()) + 1);
  }
  bool parse(std::string_view piece, bool last) {
    const bool first = !parsed;
    parsed = true;
    const std::uint64_t events = session.m_events;
    if (!parse_pieces(piece, last))
      return false;
    if (first && !last && session.m_events == events) {
      // Its beginning is enough: the probe reads no more than it must.
      if (auto certain = certain_error_of_first_piece(piece.substr(0, k_probe_size))) {
        session.finish();
        error = std::move(*certain);
        return false;
      }
    }
    return true;
  }
  bool parse_pieces(std::string_view piece, bool last) {
    // Fed in pieces that an int can count.
    constexpr std::size_t k_piece = 1 << 24;
    std::size_t offset = 0;
    do {
      const std::size_t size = std::min(k_piece, piece.size() - offset);
      const bool final_piece = last && offset + size == piece.size();
      if (XML_Parse(parser.get(), piece.data() + offset, static_cast<int>(size), final_piece) !=
          XML_STATUS_OK) {
        session.finish();
        error = error_text();
        return false;
      }
      offset += size;
    } while (offset < piece.size());
    return true;
  }

  std::unique_ptr<XML_ParserStruct, FreeParser> parser;
  Session session;
  std::string pending;
  std::size_t feed_size = k_least_feed;  // how much is gathered before the next parse
  bool parsed = false;                   // whether a piece went to the parser yet
  std::optional<std::string> error;
  bool finished = false;
};

XmlStream::XmlStream(XmlHandler& handler) : m_state(std::make_unique<State>(handler)) {
  XML_Parser parser = m_state->parser.get();
  if (parser == nullptr) {
    m_state->error = "cannot create an XML reader";
    return;
  }
  XML_SetUserData(parser, &m_state->session);
  XML_SetElementHandler(parser, &Session::on_start, &Session::on_end);
  XML_SetCharacterDataHandler(parser, &Session::on_text);
  XML_SetStartDoctypeDeclHandler(parser, &Session::on_doctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() = default;

bool XmlStream::feed(std::string_view piece) {
  if (m_state->error || m_state->finished)
    return false;
  const std::uint64_t events = m_state->session.m_events;
  bool ok = true;
  if (m_state->pending.empty() && piece.size() >= m_state->feed_size) {
    ok = m_state->parse(piece, false);
  } else {
    m_state->pending.append(piece);
    if (m_state->pending.size() < m_state->feed_size)
      return true;
    ok = m_state->parse(m_state->pending, false);
    m_state->pending.clear();
  }
  m_state->feed_size = m_state->session.m_events == events
                           ? std::min(m_state->feed_size * 2, k_feed_size)
                           : k_least_feed;
  return ok;
}

std::optional<std::string> XmlStream::finish() {
  if (!m_state->error && !m_state->finished) {
    m_state->finished = true;
    const std::string rest = std::move(m_state->pending);
    m_state->pending.clear();
    if (m_state->parse(rest, true))
      m_state->session.finish();
  }
  return m_state->error;
}

std::optional<std::string> read_xml(std::string_view xml, XmlHandler& handler) {
  XmlStream stream(handler);
  stream.feed(xml);
  return stream.finish();
}

std::optional<std::string_view> xml_attribute(const XmlAttributes& attributes,
                                              std::string_view local_name) {
  for (const auto& [name, value] : attributes) {
    if (equal_ignoring_ascii_case(local_part(name), local_name))
      return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace zept::documents::office
