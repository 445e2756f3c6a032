/*
 * These tests build a table of compressed files in memory, read it back through EmbeddedFiles and
 * check paths, bytes, script hashes and the security policy. The fixture owns the built table and
 * a view of it, and files() makes a reader over that view whenever a test asks. The last test runs
 * the same checks on the table compiled into the program, so it must hold whatever front end was
 * built in.
 */
#include <gtest/gtest.h>

#include <random>

#include "shell/embedded/builder.hpp"
#include "shell/embedded/files.hpp"

namespace zept::shell {
namespace {

class EmbeddedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string big(200'000, '\0');
    // The fixed seed gives the same bytes on every run. They include zero bytes, so this file also
    // shows that contents are handled by length and not as C strings.
    std::mt19937 random(7);
    for (auto& c : big)
      c = static_cast<char>(random());
    m_big = big;
    auto built = build_table({
        {"/index.html", "<!doctype html><title>ZEPT</title>"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/assets/b-2.js", "console.log(2)"},
        {"/assets/A-1.js", "console.log(1)"},
        {"/assets/site.css", "body{}"},
        {"/assets/blob.bin", big},
        {"/logo.svg", "<svg/>"},
    });
    ASSERT_TRUE(built.has_value()) << built.error().text();
    m_built = std::move(*built);
    // Taken from the member after the move, not from the local result, which is gone when SetUp
    // returns.
    m_view = m_built.view();
  }

  EmbeddedFiles files() const { return EmbeddedFiles(m_view); }

  BuiltTable m_built;
  EmbeddedTable m_view;
  std::string m_big;
};

TEST_F(EmbeddedFilesTest, ResolvesRequestPathsInLookupOrder) {
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view type;
  };
  // An exact path comes first, then the path with ".html", then its "index.html", and at last the
  // entry page. "/docs" has no "/docs.html" and so ends at "/docs/index.html". Because of the last
  // step even "/favicon.ico" is answered with the page, as the front end's own routes need.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/projects/abc", "/index.html", "text/html"},
      {"/print", "/index.html", "text/html"},
      {"/favicon.ico", "/index.html", "text/html"},
      {"/assets/site.css", "/assets/site.css", "text/css"},
      {"/assets/A-1.js", "/assets/A-1.js", "text/javascript"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    auto served = files().resolve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
}

TEST_F(EmbeddedFilesTest, ServesBytesExactlyAsBuilt) {
  EXPECT_EQ(files().get("/assets/blob.bin"), m_big);
  EXPECT_EQ(files().get("index.html"), "<!doctype html><title>ZEPT</title>");
  // get() has no such fallback: a path that is not in the table gives no value. It does accept a
  // path without the leading slash.
  EXPECT_EQ(files().get("/missing.js"), std::nullopt);
  // Every entry is stored compressed; the random one cannot shrink, the others do.
  for (const auto& entry : files().entries()) {
    EXPECT_GT(entry.compressed_size, 0u) << entry.path;
  }
}

TEST_F(EmbeddedFilesTest, ListsScriptHashesInCaseInsensitiveOrder) {
  auto hashes = files().script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], script_hash_source("console.log(1)"));
  EXPECT_EQ(hashes[1], script_hash_source("console.log(2)"));
  // The digest of "abc" is the known test vector of SHA-256.
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  auto policy = files().content_security_policy();
  // The hashes follow 'self' directly and in the listed order, so a script is named in the policy
  // by the digest of its content.
  EXPECT_NE(policy.find("script-src 'self' " + std::string(hashes[0])), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
}

TEST(EmbeddedTableBuild, RefusesPathsThatCannotBeEmbedded) {
  // A path must start with exactly one slash and hold neither a quote nor a backslash.
  for (std::string path : {"index.html", "//x", "/a\"b", "/a\\b"}) {
    EXPECT_FALSE(build_table({{path, "x"}}).has_value()) << path;
  }
  auto empty = build_table({});
  ASSERT_TRUE(empty.has_value());
  auto view = empty->view();
  // An empty table is valid, but the fallback needs "/index.html" to exist, so even "/" gives no
  // value.
  EXPECT_EQ(EmbeddedFiles(view).resolve("/"), std::nullopt);
}

TEST(EmbeddedTableBuild, WritesTheSourceOfABuildWithManyFiles) {
  std::vector<SourceFile> many;
  for (int i = 0; i < 64; ++i) {
    // The remainder keeps the fill within a to z: file 63 gives 63 % 26 = 11 and is filled with
    // "l".
    many.push_back({"/assets/chunk-" + std::to_string(i) + ".js", std::string(2000, 'a' + i % 26)});
  }
  auto built = build_table(std::move(many));
  ASSERT_TRUE(built.has_value());
  auto source = built->to_cpp_source();
  // The file added last is looked for, so a source that stops partway through the list would fail.
  EXPECT_NE(source.find("// /assets/chunk-63.js"), std::string::npos);
}

// The table compiled into the program: the front end's build, or the stand-in page.
TEST(BuiltinEmbeddedFiles, HoldTheEntryPageAndAHashForEveryScript) {
  auto files = EmbeddedFiles::builtin();
  auto index = files.resolve("/projects/some-id");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_NE(index->bytes.find("<title>ZEPT</title>"), std::string::npos);
  std::size_t scripts = 0;
  for (const auto& entry : files.entries()) {
    if (!entry.path.ends_with(".js"))
      continue;
    ++scripts;
    auto hash = script_hash_source(*files.get(entry.path));
    auto listed = files.script_hashes();
    EXPECT_NE(std::find(listed.begin(), listed.end(), hash), listed.end()) << entry.path;
  }
  // Each script was found in the list above; equal counts now show that the list holds nothing
  // more. Two scripts with the same text would need two entries for this to hold.
  EXPECT_EQ(files.script_hashes().size(), scripts);
}

}  // namespace
}  // namespace zept::shell
