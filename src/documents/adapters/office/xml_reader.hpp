#pragma once

// The streaming XML reader of office parts, the only header in front of the XML library. It
// delivers start tags, end tags and empty-element tags (as such, not as a start and an end),
// text and the end of input; comments, processing instructions and character data sections are
// not delivered as tags. Text between two tags arrives as one event, and only while the handler
// wants text, so a part of white space costs nothing. A document type declaration stops the
// reader with an error at its place: no entity is ever declared, expanded or loaded.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zept::documents::office {

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

struct XmlTag {
  std::string_view name;        // as written, prefix included ("w:p")
  std::string_view local_name;  // the part after the last ":" ("p")
  const XmlAttributes& attributes;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(const XmlTag& tag) = 0;
  virtual void end(const XmlTag& tag) = 0;
  virtual void empty(const XmlTag& tag) = 0;
  // Called only while wants_text() is true, with the text unescaped and untrimmed.
  virtual void text(std::string_view text) = 0;
  virtual bool wants_text() const = 0;
};

// Calls `visit` for every start and empty-element tag of a part; errors end the walk quietly.
template <class Visit>
class TagVisitor final : public XmlHandler {
 public:
  explicit TagVisitor(Visit visit) : m_visit(std::move(visit)) {}
  void start(const XmlTag& tag) override { m_visit(tag); }
  void empty(const XmlTag& tag) override { m_visit(tag); }
  void end(const XmlTag&) override {}
  void text(std::string_view) override {}
  bool wants_text() const override { return false; }

 private:
  Visit m_visit;
};

// Reads a part fed piece by piece, as it is inflated. After the first error the reader takes
// nothing more.
class XmlStream {
 public:
  explicit XmlStream(XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // False once an error has stopped the reader.
  bool feed(std::string_view piece);
  // Ends the input and gives the first error, if any.
  std::optional<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Reads the whole part. The first error stops the reader and is returned with its position;
// what was delivered before it stands.
std::optional<std::string> read_xml(std::string_view xml, XmlHandler& handler);

// The value of the attribute whose local name is `local_name`, letters compared without regard
// to ASCII case.
std::optional<std::string_view> xml_attribute(const XmlAttributes& attributes,
                                              std::string_view local_name);

}  // namespace zept::documents::office
