// The PDF tools as the registry offers them to a run.

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/pdf/pdf_peers.hpp"
#include "tools/registry.hpp"

namespace zept::tools::pdf {
namespace {

// Uses the tool as the registry sets it up, with no resolver supplied by the test, so the output
// path is given as an absolute one.
TEST(PdfTools, TheRegistryOffersPdfGenerate) {
  const auto registry = ToolRegistry::with_builtin_tools();
  const auto tool = registry.get("pdf_generate");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->description(),
            "Generate or compile a PDF report deliverable into output/ or workings/ from markdown "
            "or text content without external dependencies.");
  EXPECT_EQ(json::dump(tool->parameters()["required"]), R"(["path"])");

  testing_support::TempDir dir;
  const auto path = dir.path() / "r.pdf";
  const auto made = registry.execute(
      "pdf_generate", {{"path", path.string()}, {"content", "# Heading\n\nHello"}}, ToolContext{});
  ASSERT_TRUE(made) << made.error().display();
  // The path is pasted between quotes without escaping, so the comparison relies on a temporary
  // folder name free of quotes and backslashes.
  EXPECT_EQ(json::dump(*made),
            R"({"path":")" + path.string() + R"(","success":true,"totalPages":1})");
  EXPECT_TRUE(test_support::qpdf_clean(path));
  // An argument of the wrong type comes back as an error value through the registry, with the same
  // text as when the path is absent.
  const auto refused = registry.execute("pdf_generate", {{"path", 5}}, ToolContext{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "validation error: path is required");
}

TEST(PdfTools, TheRegistryOffersPdfRead) {
  const auto registry = ToolRegistry::with_builtin_tools();
  const auto tool = registry.get("pdf_read");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->description(),
            "Extract structured readable text from a PDF document or invoice.");
  // The whole schema is compared as text, so a change to the default of 32768 or to any
  // description must be repeated here.
  EXPECT_EQ(
      json::dump(tool->parameters()),
      R"({"properties":{"max_chars":{"default":32768,"description":"Max characters to return",)"
      R"("type":"integer"},"page":{"description":"Optional 1-indexed page number to extract. )"
      R"(If omitted, extracts all pages.","type":"integer"},"path":{"description":"Absolute )"
      R"(or relative file path to the PDF","type":"string"}},"required":["path"],)"
      R"("type":"object"})");
  const auto path = std::string(ZEPT_TEST_FIXTURES) + "/documents/two_pages.pdf";
  // Asks for the first of two pages.
  const auto read = registry.execute("pdf_read", {{"path", path}, {"page", 1}}, ToolContext{});
  ASSERT_TRUE(read) << read.error().display();
  // Counts the pages of the document and not those extracted, so it stays 2 although one page was
  // asked for.
  EXPECT_EQ((*read)["totalPages"], 2);
  EXPECT_NE((*read)["content"].get<std::string>().find("Inventory report"), std::string::npos);
}

}  // namespace
}  // namespace zept::tools::pdf
