#pragma once

// Server-sent events as the model services send them, read line by line: bytes are buffered
// until a line feed, each line is decoded as UTF-8 with invalid sequences replaced and trimmed,
// and only lines that begin "data:" count, every leading "data:" removed. The buffer keeps only
// the unread tail, and the bytes after the last line feed count as one more line at the end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zept::providers::http {

class SseLineReader {
 public:
  void feed(std::string_view bytes);
  // The payload of the next complete data line, trimmed; none when no complete line is left.
  std::optional<std::string> next_data();
  // At the end of the body, once `next_data` has no more: the payload of the unterminated last
  // line, when it is a data line.
  std::optional<std::string> finish();
  // Bytes received and not yet consumed as lines.
  std::size_t buffered() const { return m_buffer.size() - m_start; }

 private:
  static std::optional<std::string> data_of(std::string_view line);

  std::string m_buffer;
  std::size_t m_start = 0;
  // Where the search for the next line feed resumes, so a line that trickles in is not searched
  // again from its start.
  std::size_t m_scan = 0;
};

}  // namespace zept::providers::http
