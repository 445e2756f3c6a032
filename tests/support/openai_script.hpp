/*
 * Builds the FakeResponse values that play a chat-completions service. A StreamTurn goes through
 * stream, which makes each piece one server-sent event by way of text_line and event_line and
 * then, unless the turn is held, adds the closing events. stream_text is the short way in for
 * plain strings. The whole answer and the errors use no events and hand a complete JSON body to
 * FakeResponse::json.
 */
#pragma once

// Turns of the chat-completions service for the fake model server, as the service writes them:
// streamed answers (server-sent events, one chunk per piece, with pauses), whole answers, and
// error statuses with the service's error bodies.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_model_server.hpp"

namespace zept::testing_support::openai {

// The constructor is not explicit, so a std::string converts to a piece without pause or gate.
struct Piece {
  Piece(std::string text, std::chrono::milliseconds pause = {}, bool gated = false)
      : text(std::move(text)), pause(pause), gated(gated) {}
  std::string text;
  std::chrono::milliseconds pause{0};
  bool gated = false;
};

inline std::string event_line(const nlohmann::json& delta, const nlohmann::json& finish,
                              const nlohmann::json& usage = nullptr) {
  nlohmann::json chunk{{"id", "chatcmpl-run"},
                       {"object", "chat.completion.chunk"},
                       {"created", 1733000000},
                       {"model", "gpt-4o-2024-08-06"},
                       {"system_fingerprint", "fp_1"},
                       {"choices", nlohmann::json::array()},
                       {"usage", usage}};
  // A null delta leaves choices empty, as in the usage chunk; an empty object still gets a choice,
  // which carries the finish reason.
  if (!delta.is_null()) {
    chunk["choices"].push_back(
        {{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}});
  }
  // The blank line ends the event. dump throws on invalid UTF-8, so a multi-byte character must
  // not be split between two pieces.
  return "data: " + chunk.dump() + "\n\n";
}

inline std::string text_line(std::string_view text) {
  // The double braces make an object; {"content", text} alone would become an array of two
  // strings.
  return event_line({{"content", std::string(text)}}, nullptr);
}

struct StreamTurn {
  std::vector<Piece> pieces;
  // Prompt and completion tokens: {12, 5} is reported with a total of 17, and nullopt leaves the
  // usage chunk out.
  std::optional<std::pair<int, int>> usage{std::pair{12, 5}};
  // Finish: the closing lines and "[DONE]"; Hold: nothing more, the body stays open.
  FakeResponse::End end = FakeResponse::End::Finish;
  std::chrono::milliseconds head_pause{0};

  // The pieces, then silence with the body held open.
  static StreamTurn held(std::vector<Piece> pieces) {
    StreamTurn turn;
    turn.pieces = std::move(pieces);
    turn.end = FakeResponse::End::Hold;
    return turn;
  }
};

inline FakeResponse stream(const StreamTurn& turn) {
  FakeResponse response;
  response.headers = {"Content-Type: text/event-stream; charset=utf-8", "Cache-Control: no-cache"};
  response.head_pause = turn.head_pause;
  for (const auto& piece : turn.pieces) {
    response.chunks.push_back(
        FakeChunk{.bytes = text_line(piece.text), .pause = piece.pause, .gated = piece.gated});
  }
  // A held turn gets no finish reason, usage or "[DONE]", so its usage value has no effect.
  if (turn.end == FakeResponse::End::Finish) {
    std::string closing = event_line(nlohmann::json::object(), "stop");
    if (turn.usage) {
      closing += event_line(nullptr, nullptr,
                            {{"prompt_tokens", turn.usage->first},
                             {"completion_tokens", turn.usage->second},
                             {"total_tokens", turn.usage->first + turn.usage->second}});
    }
    closing += "data: [DONE]\n\n";
    // The closing events travel as one chunk, with no pause between them.
    response.chunks.push_back(FakeChunk{.bytes = closing});
  }
  response.end = turn.end;
  return response;
}

// An empty list still gives the headers and the closing chunk; stream_tool_calls starts from that
// and replaces the chunks.
inline FakeResponse stream_text(std::vector<std::string> pieces) {
  StreamTurn turn;
  for (auto& text : pieces)
    turn.pieces.emplace_back(std::move(text));
  return stream(turn);
}

// The default token counts match those of StreamTurn, so both forms report the same usage.
inline FakeResponse whole(std::string content, int input_tokens = 12, int output_tokens = 5) {
  nlohmann::json body{
      {"id", "chatcmpl-run"},
      {"object", "chat.completion"},
      {"created", 1733000000},
      {"model", "gpt-4o-2024-08-06"},
      {"choices",
       {{{"index", 0},
         {"message",
          {{"role", "assistant"}, {"content", std::move(content)}, {"refusal", nullptr}}},
         {"logprobs", nullptr},
         {"finish_reason", "stop"}}}},
      {"usage",
       {{"prompt_tokens", input_tokens},
        {"completion_tokens", output_tokens},
        {"total_tokens", input_tokens + output_tokens}}}};
  return FakeResponse::json(200, "OK", body.dump());
}

// The type says only "requests"; the code field names the rate limit.
inline FakeResponse rate_limited() {
  return FakeResponse::json(
      429, "Too Many Requests",
      R"({"error":{"message":"Rate limit reached for gpt-4o-mini in organization org-1 on requests per min (RPM): Limit 3, Used 3, Requested 1.","type":"requests","param":null,"code":"rate_limit_exceeded"}})");
}

inline FakeResponse unauthorized() {
  return FakeResponse::json(
      401, "Unauthorized",
      R"({"error":{"message":"Incorrect API key provided: sk-test. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})");
}

}  // namespace zept::testing_support::openai
