#pragma once

// The event stream over one server-sent-events body, shared by the three clients: the body is
// read only while the consumer asks for the next item, each data payload goes to the service's
// parser, and the body is dropped as soon as the answer has ended. A parser offers
// `StreamStep read(std::string_view data, std::deque<StreamItem>& out)` and
// `void close(std::deque<StreamItem>& out)` for the closing items.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "net/sse.hpp"
#include "providers/provider.hpp"

namespace zept::providers {

// The closing items of a finished answer: the usage when a count is not zero, then the whole
// answer.
inline void close_answer(std::deque<StreamItem>& out, models::ModelResponse response) {
  if (response.usage.input_tokens != 0 || response.usage.output_tokens != 0) {
    out.emplace_back(StreamEvent{
        StreamEvent::Usage{response.usage.input_tokens, response.usage.output_tokens}});
  }
  out.emplace_back(StreamEvent{StreamEvent::Done{std::move(response)}});
}

template <class Parser>
class ParsedEventStream final : public EventStream {
 public:
  ParsedEventStream(std::unique_ptr<http::BodyStream> body, Parser parser)
      : m_body(std::move(body)), m_parser(std::move(parser)) {}

  std::optional<StreamItem> next() override {
    while (m_items.empty() && m_body) {
      if (auto data = m_reader.next_data()) {
        read(*data);
        continue;
      }
      auto chunk = m_body->next_chunk();
      if (!chunk) {
        // The last line counts even without its line feed.
        if (auto data = m_reader.finish()) {
          if (read(*data)) continue;
        }
        finish(StreamStep::Finished);
      } else if (!*chunk) {
        m_items.emplace_back(fail(std::move(*chunk).error()));
        m_body.reset();
      } else {
        m_reader.feed(**chunk);
      }
    }
    if (m_items.empty()) return std::nullopt;
    StreamItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }

 private:
  // True when the answer ended with this payload.
  bool read(const std::string& data) {
    auto step = m_parser.read(data, m_items);
    if (step == StreamStep::More) return false;
    finish(step);
    return true;
  }

  void finish(StreamStep step) {
    if (step == StreamStep::Finished) m_parser.close(m_items);
    m_body.reset();
  }

  std::unique_ptr<http::BodyStream> m_body;
  Parser m_parser;
  http::SseLineReader m_reader;
  std::deque<StreamItem> m_items;
};

}  // namespace zept::providers
