// The ZIP reader on archives written by Python's zipfile (every method it writes, a bomb, a
// damaged copy) and the XML reader's events, errors and refusal of document types.

#include <expat.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/adapters/office/xml_reader.hpp"
#include "documents/adapters/office/zip_archive.hpp"
#include "support/file_text.hpp"
#include "support/make_zip.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;

// Opens an archive the test expects to be valid and moves it out to the caller, so the reads that
// follow also run on a moved archive.
ZipArchive open_zip(const fs::path& path) {
  auto archive = ZipArchive::open(testing_support::read_file_text(path));
  EXPECT_TRUE(archive) << archive.error().text();
  return std::move(*archive);
}

TEST(ZipArchive, ReadsEveryMethodByNameAndIndex) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "methods.zip";
  testing_support::make_zip(path, json::Value::parse(R"([
    {"name": "stored.txt", "text": "plain bytes", "method": "stored"},
    {"name": "deflate.txt", "text": "deflated ", "repeat": 1000},
    {"name": "bzip2.txt", "text": "bzip2 text", "method": "bzip2"},
    {"name": "dir/lzma.txt", "text": "lzma text", "method": "lzma"}])"));
  ZipArchive archive = open_zip(path);
  // Names come in the order written, and an entry's place in this list is the index that read and
  // index_of use.
  EXPECT_EQ(archive.names(),
            (std::vector<std::string>{"stored.txt", "deflate.txt", "bzip2.txt", "dir/lzma.txt"}));
  EXPECT_EQ(archive.index_of("bzip2.txt"), 2u);
  // Names are matched with their case, so this finds nothing.
  EXPECT_EQ(archive.index_of("BZIP2.txt"), std::nullopt);
  // Reading by index gives the entry itself; reading by name gives an optional, empty when there
  // is no such name.
  EXPECT_EQ(archive.read(0).bytes, "plain bytes");
  std::string deflated;
  for (int i = 0; i < 1000; ++i)
    deflated += "deflated ";
  EXPECT_EQ(archive.read("deflate.txt")->bytes, deflated);
  EXPECT_EQ(archive.read("bzip2.txt")->bytes, "bzip2 text");
  const auto lzma = archive.read("dir/lzma.txt");
  EXPECT_EQ(lzma->bytes, "lzma text");
  EXPECT_FALSE(lzma->error);
  EXPECT_EQ(archive.read("missing"), std::nullopt);
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
  // Empty input must be refused like any other bytes that hold no archive, and with a message.
  for (const std::string& bytes : {std::string("just some text"), std::string()}) {
    auto archive = ZipArchive::open(bytes);
    ASSERT_FALSE(archive);
    EXPECT_FALSE(archive.error().text().empty());
  }
}

TEST(ZipArchive, StopsAnEntryAtItsBound) {
  // 300 MiB of zeros in a few hundred kilobytes (tests/support/make_document_fixtures.sh).
  const fs::path path = fs::path(ZEPT_TEST_FIXTURES) / "documents" / "deflate_bomb.docx";
  // Shows that the file itself is under 2 MiB, so the bound below is reached by what the entry
  // expands to.
  ASSERT_LT(fs::file_size(path), 2u << 20);
  ZipArchive archive = open_zip(path);
  const auto read = archive.read("word/document.xml");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->error, "ZIP entry word/document.xml expands beyond 268435456 bytes");
  // The bytes up to the bound are kept: exactly 268435456, or 256 MiB, of the 300 MiB.
  EXPECT_EQ(read->bytes.size(), k_entry_byte_limit);

  // The same entry with headers that claim 16 bytes: the count, not the claim, bounds it.
  std::string bytes = testing_support::read_file_text(path);
  // The uncompressed size stands twice, 22 bytes into the local header and 24 bytes into the
  // central directory record. Both are changed so that the two agree on the false size.
  for (const auto& [signature, offset] :
       {std::pair{std::string("PK\x03\x04"), 22}, std::pair{std::string("PK\x01\x02"), 24}}) {
    const auto at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    // Sixteen as four little-endian bytes. The explicit length is needed because the text would
    // otherwise end at its first zero byte.
    bytes.replace(at + offset, 4, std::string("\x10\0\0\0", 4));
  }
  auto lying = ZipArchive::open(bytes);
  ASSERT_TRUE(lying) << lying.error().text();
  const EntryRead claimed = lying->read(0);
  // Where the read stops is left open here; it must only stay within the bound and report an
  // error.
  EXPECT_LE(claimed.bytes.size(), k_entry_byte_limit);
  EXPECT_TRUE(claimed.error.has_value());
}

TEST(ZipArchive, ReportsADamagedEntryWithWhatWasRead) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "damaged.zip";
  testing_support::make_zip(
      path, json::Value::parse(R"([{"name": "a.txt", "text": "abcdefgh", "method": "stored"}])"));
  std::string bytes = testing_support::read_file_text(path);
  const auto at = bytes.find("abcdefgh");
  ASSERT_NE(at, std::string::npos);
  // One byte is swapped for another, so sizes and offsets still hold and the archive opens. The
  // damage shows only when the entry is read.
  bytes[at] = 'X';  // the checksum no longer matches
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error().text();
  const EntryRead read = archive->read(0);
  EXPECT_TRUE(read.error.has_value());
}

TEST(ZipArchive, ReadsEntriesInAnyOrderOnAKeptReader) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "order.zip";
  testing_support::make_zip(path, json::Value::parse(R"([
    {"name": "bad.txt", "text": "abcdefgh", "method": "stored"},
    {"name": "a.txt", "text": "first ", "repeat": 20000},
    {"name": "b.txt", "text": "second"},
    {"name": "a.txt", "text": "the name again"},
    {"name": "c.txt", "text": "third", "method": "bzip2"}])"));
  std::string bytes = testing_support::read_file_text(path);
  // The entry is stored uncompressed, so its text can be found and changed directly in the
  // archive's bytes.
  bytes[bytes.find("abcdefgh")] = 'X';  // the first entry's checksum no longer matches
  auto opened = ZipArchive::open(bytes);
  ASSERT_TRUE(opened) << opened.error().text();
  ZipArchive archive = std::move(*opened);
  EXPECT_EQ(archive.index_of("a.txt"), 1u);  // a name written twice finds its first entry
  std::string first;
  for (int i = 0; i < 20000; ++i)
    first += "first ";
  // Backward, forward, the same entry twice, one left part way: each read gives its own entry.
  EXPECT_EQ(archive.read(4).bytes, "third");
  EXPECT_EQ(archive.read(2).bytes, "second");
  EXPECT_EQ(archive.read(2).bytes, "second");
  std::string piece;
  // Returning false stops the read after its first piece, and read_into passes that on as false.
  // The piece is copied into a string, so it can be compared after the call.
  EXPECT_FALSE(archive.read_into(1, [&](std::string_view part) {
    piece = part;
    return false;
  }));
  EXPECT_TRUE(first.starts_with(piece));
  // This is the second entry named a.txt. Lookup by name gives index 1, so it is reached by its
  // index 3.
  EXPECT_EQ(archive.read(3).bytes, "the name again");
  // A failed read, then the entries before and after it.
  EXPECT_TRUE(archive.read(0).error.has_value());
  // The full 120000 bytes must come again, although this entry was left part way before and the
  // read just ahead of this one failed.
  EXPECT_EQ(archive.read(1).bytes, first);
  // A moved archive reads on.
  ZipArchive moved = std::move(archive);
  EXPECT_EQ(moved.read(4).bytes, "third");
  EXPECT_EQ(moved.read(1).bytes, first);
}

// Records the events as text: "<p>", "</p>", "<b/>", "[text]".
class Recorder final : public XmlHandler {
 public:
  // Writes the local name, so w:p is recorded as p whatever its prefix.
  void start(const XmlTag& tag) override {
    out += "<" + std::string(tag.local_name) + attributes(tag) + ">";
  }
  void end(const XmlTag& tag) override { out += "</" + std::string(tag.local_name) + ">"; }
  // A self-closed element arrives as this one event, while an element written with separate tags
  // and nothing between them gives a start and an end, as the br in the first case shows.
  void empty(const XmlTag& tag) override {
    out += "<" + std::string(tag.local_name) + attributes(tag) + "/>";
  }
  // The brackets mark the limits of each event: a text delivered in two parts would show as [x][y]
  // and fail the comparison.
  void text(std::string_view text) override { out += "[" + std::string(text) + "]"; }
  bool wants_text() const override { return true; }

  std::string out;

 private:
  static std::string attributes(const XmlTag& tag) {
    std::string text;
    // Asking for VAL and finding w:val shows that the lookup ignores both case and prefix. Other
    // attributes leave no trace in the record.
    if (auto value = xml_attribute(tag.attributes, "VAL"))
      text += " val=" + std::string(*value);
    return text;
  }
};

TEST(XmlReader, DeliversTagsAndWholeTexts) {
  // Text is joined across character references, comments, CDATA sections and processing
  // instructions, so each run is one event. Events before an error stay recorded: the mismatched
  // case still shows a and b. A document type is refused before the root element, so those cases
  // record nothing.
  const struct {
    std::string xml;
    std::string events;
    std::string error;  // a prefix of the error; empty: none
  } cases[] = {
      {R"(<w:p><w:r><w:b w:val="0"/><w:t>x &amp; y&#233;</w:t></w:r><w:br></w:br></w:p>)",
       "<p><r><b val=0/><t>[x & y\u00e9]</t></r><br></br></p>", ""},
      {"<a><!-- note --><![CDATA[<raw>]]>tail<?pi x?></a>", "<a>[<raw>tail]</a>", ""},
      {"<a><b></a>", "<a><b>", "mismatched tag"},
      {"<a>&unknown;</a>", "<a>", "undefined entity"},
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", "",
       "document type declarations are not allowed"},
      {"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", "",
       "document type declarations are not allowed"},
      {"", "", "no element found"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    const auto error = read_xml(c.xml, recorder);
    EXPECT_EQ(recorder.out, c.events) << c.xml;
    if (c.error.empty()) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error) << c.xml;
      // Only the start is compared, because the message goes on with the position of the error.
      EXPECT_TRUE(error->starts_with(c.error)) << *error;
    }
  }
}

// The error the XML library itself gives a whole part read at once.
std::string whole_part_error(const std::string& xml) {
  // Expat gets the whole text in one final call, which makes its message and position the measure
  // for the reader that is fed in pieces.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE),
            XML_STATUS_ERROR);
  // Expat counts columns from 0 and lines from 1, so only the column is raised by one. The message
  // is built before the parser is freed, since it is read from the parser.
  const std::string error =
      fmt::format("{} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser)),
                  XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1);
  XML_ParserFree(parser);
  return error;
}

TEST(XmlReader, APartThatIsNoXmlFromItsStartFailsAtItsFirstPiece) {
  // Four MiB of digits: one unfinished token to the reader until the input ends.
  const std::string zeros(4 << 20, '0');
  Recorder recorder;
  XmlStream stream(recorder);
  std::size_t fed = 0;
  // Feeds 64 KiB at a time, 64 pieces in all if none is refused. A false from feed means that no
  // more input is wanted.
  for (std::size_t at = 0; at < zeros.size(); at += 1 << 16) {
    ++fed;
    if (!stream.feed(std::string_view(zeros).substr(at, 1 << 16)))
      break;
  }
  EXPECT_EQ(fed, 1u);
  // Stopping early must not change the report: finish gives the same text and position as Expat
  // does for all four MiB.
  EXPECT_EQ(stream.finish(), whole_part_error(zeros));
  EXPECT_EQ(recorder.out, "");

  // Parts whose first piece ends inside a token, or holds only white space, read on as before.
  const struct {
    std::string xml;
    std::string events;
  } cases[] = {
      {"<a val=\"" + std::string(300000, '7') + "\"/>",
       "<a val=" + std::string(300000, '7') + "/>"},
      {std::string(300000, ' ') + "<a>x</a>", "<a>[x]</a>"},
      {"<!-- " + std::string(300000, 'c') + " --><a/>", "<a/>"},
  };
  for (const auto& c : cases) {
    Recorder reader;
    XmlStream pieces(reader);
    for (std::size_t at = 0; at < c.xml.size(); at += 1 << 16) {
      // No piece may be refused. The last one is shorter than 64 KiB, as substr stops at the end
      // of the text.
      ASSERT_TRUE(pieces.feed(std::string_view(c.xml).substr(at, 1 << 16)));
    }
    EXPECT_EQ(pieces.finish(), std::nullopt);
    // The attribute must come out whole although it arrived in pieces, and the spaces before the
    // root must give no text event.
    EXPECT_EQ(reader.out, c.events);
  }
}

}  // namespace
}  // namespace zept::documents::office
