#include "net/sse.hpp"

#include <cstring>

#include "base/text.hpp"

namespace zept::providers::http {

namespace {
constexpr std::string_view k_data_prefix = "data:";
}

void SseLineReader::feed(std::string_view bytes) {
  // Drop the consumed front once it outweighs the tail, so the buffer stays the unread part.
  if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
    m_buffer.erase(0, m_start);
    m_scan -= m_start;
    m_start = 0;
  }
  m_buffer.append(bytes);
}

std::optional<std::string> SseLineReader::data_of(std::string_view line) {
  // Most lines are valid UTF-8 and are read in place; only a damaged one is copied and repaired.
  std::string repaired;
  if (!text::is_valid_utf8(line)) {
    repaired = text::repair_utf8(line);
    line = repaired;
  }
  std::string_view rest = text::trim_unicode(line);
  if (!rest.starts_with(k_data_prefix)) return std::nullopt;
  while (rest.starts_with(k_data_prefix)) {
    rest.remove_prefix(k_data_prefix.size());
    rest = text::trim_unicode(rest);
  }
  return std::string(rest);
}

std::optional<std::string> SseLineReader::next_data() {
  while (true) {
    const char* base = m_buffer.data();
    const void* found = m_scan < m_buffer.size()
                            ? std::memchr(base + m_scan, '\n', m_buffer.size() - m_scan)
                            : nullptr;
    if (found == nullptr) {
      m_scan = m_buffer.size();
      return std::nullopt;
    }
    std::size_t end = static_cast<const char*>(found) - base;
    std::string_view line(base + m_start, end - m_start);
    m_start = end + 1;
    m_scan = m_start;
    if (auto data = data_of(line)) return data;
  }
}

std::optional<std::string> SseLineReader::finish() {
  std::string_view tail(m_buffer.data() + m_start, m_buffer.size() - m_start);
  m_start = m_buffer.size();
  m_scan = m_start;
  if (tail.empty()) return std::nullopt;
  return data_of(tail);
}

}  // namespace zept::providers::http
