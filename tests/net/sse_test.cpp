// The line reader of server-sent events over the byte chunks of a body.

#include "net/sse.hpp"

#include <gtest/gtest.h>

namespace zept::providers::http {
namespace {

// Takes out every finished data line after each chunk and marks what finish returns with "tail:",
// so a test can tell a line ended by a newline from one cut off by the end of the body.
std::vector<std::string> read_all(const std::vector<std::string>& chunks) {
  SseLineReader reader;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    reader.feed(chunk);
    while (auto data = reader.next_data()) out.push_back(*data);
  }
  if (auto tail = reader.finish()) out.push_back("tail:" + *tail);
  return out;
}

TEST(SseLineReader, ReadsDataLinesOverAnyChunking) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> data;
  };
  // Repeated data: prefixes are all stripped, blanks around the text are trimmed, and each invalid
  // byte becomes one replacement character, EF BF BD.
  const std::vector<Case> cases = {
      {{"data: {\"a\":1}\n\n"}, {"{\"a\":1}"}},
      {{"data:{\"a\":1}\r\n\r\n"}, {"{\"a\":1}"}},
      {{"data: {\"a\"", ":1}\r", "\n"}, {"{\"a\":1}"}},
      {{"data: data:  data:x\n"}, {"x"}},
      {{": comment\nevent: message\nid: 3\n\ndata: y\n"}, {"y"}},
      {{"  data: padded \t\n"}, {"padded"}},
      {{"data: \xff\xfe\n"}, {"\xef\xbf\xbd\xef\xbf\xbd"}},
      // A carriage return alone does not end a line.
      {{"data: a\rdata: b\n"}, {"a\rdata: b"}},
      {{"data: first\ndata: last"}, {"first", "tail:last"}},
      {{"data: first\nevent: x"}, {"first"}},
      {{"data:\n"}, {""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.chunks), c.data) << ::testing::PrintToString(c.chunks);
  }
  // One byte at a time gives the same lines.
  std::string body = "data: one\r\n\r\n: ping\ndata:two\n\ndata: three";
  // Single bytes split every prefix and every \r\n pair across feeds.
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(read_all(bytes), (std::vector<std::string>{"one", "two", "tail:three"}));
}

TEST(SseLineReader, KeepsOnlyTheUnreadTail) {
  SseLineReader reader;
  std::string line = "data: " + std::string(1000, 'x') + "\n";
  for (int i = 0; i < 10'000; ++i) {
    reader.feed(line);
    ASSERT_TRUE(reader.next_data());
    // However many lines have been read, no more than one line's length may stay buffered, so a
    // long stream does not pile up.
    ASSERT_LE(reader.buffered(), line.size());
  }
  reader.feed("data: par");
  EXPECT_FALSE(reader.next_data());
  // The nine bytes of "data: par" wait for their newline.
  EXPECT_EQ(reader.buffered(), 9u);
}

}  // namespace
}  // namespace zept::providers::http
