/*
 * Builds tools that describe themselves in full but answer each call with an error. One class
 * holds the name, description and schema it was given, and the factory functions differ only in
 * those three values.
 */
#include "tools/pending.hpp"

#include <string>
#include <utility>

#include "tools/schema.hpp"

namespace zept::tools::pending {

namespace {

using schema::object;
using schema::property;
using schema::property_with;

class PendingTool : public Tool {
 public:
  PendingTool(std::string name, std::string description, json::Value parameters)
      : m_name(std::move(name)),
        m_description(std::move(description)),
        m_parameters(std::move(parameters)) {}

  std::string name() const override { return m_name; }
  std::string description() const override { return m_description; }
  json::Value parameters() const override { return m_parameters; }
  // The arguments are not looked at, so a call without the required "path" gets the same answer as
  // a complete one. The failure travels in the Result: "pdf_read" yields "not available yet:
  // pdf_read".
  Result<json::Value> execute(json::Value, const ToolContext&) const override {
    return fail(AppError::plain("not available yet: " + m_name));
  }

 private:
  std::string m_name;
  std::string m_description;
  json::Value m_parameters;
};

// The members are set once here and the object is handed out as const, so registry copies and
// parallel calls can share it without a lock.
ToolPtr make(std::string name, std::string description, json::Value parameters) {
  return std::make_shared<PendingTool>(std::move(name), std::move(description),
                                       std::move(parameters));
}

}  // namespace

ToolPtr pdf_read() {
  return make(
      "pdf_read", "Extract structured readable text from a PDF document or invoice.",
      object({{"path", property("string", "Absolute or relative file path to the PDF")},
              {"page", property("integer",
                                "Optional 1-indexed page number to extract. If omitted, extracts "
                                "all pages.")},
              {"max_chars", property_with("integer", "Max characters to return", {{"default", 32768}})}},
             {"path"}));
}

// Only "path" is in the required list, so a call that leaves out "content" or "title" still
// satisfies this schema.
ToolPtr pdf_generate() {
  return make("pdf_generate",
              "Generate or compile a PDF report deliverable into output/ or workings/ from "
              "markdown or text content without external dependencies.",
              object({{"path", property("string", "Target PDF path (e.g. output/report.pdf)")},
                      {"content",
                       property("string", "Markdown or structured text content to format into PDF")},
                      {"title", property("string", "Optional title for the document header")}},
                     {"path"}));
}

}  // namespace zept::tools::pending
