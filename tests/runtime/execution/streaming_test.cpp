#include "runtime/execution/streaming.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "events/emit.hpp"
#include "providers/openai/openai_provider.hpp"
#include "support/fake_model_server.hpp"
#include "support/openai_script.hpp"
#include "support/recording_sink.hpp"

namespace zept::runtime::execution {
namespace {

using namespace std::chrono_literals;
using providers::openai::OpenAiProvider;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::RecordingSink;
namespace openai = testing_support::openai;

// Deadlines short enough to test, long enough for a busy machine to meet what must pass them.
constexpr StreamLimits k_short{.open = 1500ms, .whole = 1500ms, .piece = 1500ms};

providers::ChatRequest hello() {
  providers::ChatRequest request;
  request.model = "model-a";
  request.messages.push_back(providers::ChatMessage{"user", "hi", std::nullopt, std::nullopt});
  request.system_prompt = "be brief";
  return request;
}

struct Outcome {
  Result<models::ModelResponse> answer;
  std::vector<std::string> deltas;
  std::vector<bool> streamed;  // per request the server saw
  std::chrono::milliseconds took{};
  std::string shown;  // the text the call kept for its caller as it forwarded it
};

class StreamingTest : public ::testing::Test {
 protected:
  Outcome call(std::vector<FakeResponse> responses, StreamLimits limits = k_short,
               net::Limits client_limits = {},
               std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>()) {
    serve(std::move(responses));
    return run(limits, client_limits, std::move(cancel));
  }
  void serve(std::vector<FakeResponse> responses) {
    server = std::make_unique<FakeModelServer>(std::move(responses));
  }
  Outcome run(StreamLimits limits, net::Limits client_limits, std::shared_ptr<CancelToken> cancel) {
    sink = std::make_unique<RecordingSink>();
    auto provider =
        std::make_shared<OpenAiProvider>("ollama", server->root() + "/v1", client_limits);
    const auto start = Clock::now();
    std::string shown;
    Outcome outcome{
        stream_model_response(hello(), provider, sink.get(), "run-1", cancel, limits, &shown),
        {},
        {},
        {},
        {}};
    outcome.shown = std::move(shown);
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    for (const auto& event : sink->events()) {
      EXPECT_EQ(event.name, "run:stream");
      outcome.deltas.push_back(json::parse_text(event.payload)->at("delta").get<std::string>());
    }
    for (const auto& request : server->requests()) {
      outcome.streamed.push_back(json::parse_text(request.body)->value("stream", false));
    }
    return outcome;
  }

  std::unique_ptr<RecordingSink> sink;
  std::unique_ptr<FakeModelServer> server;
};

TEST_F(StreamingTest, GathersPiecesAndForwardsEachAsItArrives) {
  auto outcome = call({openai::stream_text({"Hel", "lo"})});
  ASSERT_TRUE(outcome.answer) << outcome.answer.error().display();
  EXPECT_EQ(outcome.answer->content, "Hello");
  EXPECT_EQ(outcome.answer->usage, (models::TokenUsage{12, 5}));
  EXPECT_EQ(outcome.deltas, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(outcome.shown, "Hello");
  EXPECT_EQ(outcome.streamed, (std::vector<bool>{true}));
  EXPECT_EQ(sink->events().front().payload, R"({"runId":"run-1","delta":"Hel"})");
}

// Whatever keeps the stream from opening, one whole answer is asked for, and it is not streamed.
TEST_F(StreamingTest, AnOpenThatFailsOrLingersAsksForTheWholeAnswer) {
  struct Case {
    const char* name;
    FakeResponse first;
  };
  auto slow_head = openai::stream_text({"late"});
  slow_head.head_pause = 5000ms;
  const Case cases[] = {
      {"server error at the open",
       FakeResponse::json(500, "Internal Server Error", R"({"error":{"message":"boom"}})")},
      {"head later than the open deadline", slow_head},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto outcome = call({one.first, openai::whole("whole answer")});
    ASSERT_TRUE(outcome.answer) << outcome.answer.error().display();
    EXPECT_EQ(outcome.answer->content, "whole answer");
    EXPECT_TRUE(outcome.deltas.empty());
    EXPECT_EQ(outcome.streamed, (std::vector<bool>{true, false}));
  }
}

TEST_F(StreamingTest, AWholeAnswerFailureOrLateAnswerIsTheResult) {
  auto late = openai::whole("too late");
  late.head_pause = 5000ms;
  auto failed = call({openai::rate_limited(), openai::rate_limited()});
  ASSERT_FALSE(failed.answer);
  EXPECT_TRUE(failed.answer.error().display().starts_with("provider error: OpenAI 429"))
      << failed.answer.error().display();
  EXPECT_EQ(failed.streamed, (std::vector<bool>{true, false}));

  auto slow = call({openai::rate_limited(), late});
  ASSERT_FALSE(slow.answer);
  EXPECT_EQ(slow.answer.error().display(), "provider error: LLM request timed out after 60s");
}

// Silence after some text keeps the text (finish reason "timeout"); silence from the start is
// the stall error. The client's own idle limit, when it runs out first, means the same.
TEST_F(StreamingTest, SilenceDecidesByWhatWasGathered) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    net::Limits client;
  };
  net::Limits quick_client;
  quick_client.idle = 300ms;
  const Case cases[] = {
      {"after text, run deadline", {"Hel"}, {}},
      {"after text, client idle limit", {"Hel"}, quick_client},
      {"from the start, run deadline", {}, {}},
      {"from the start, client idle limit", {}, quick_client},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto turn = openai::StreamTurn::held({});
    for (const auto& text : one.pieces)
      turn.pieces.emplace_back(text);
    auto outcome = call({openai::stream(turn)}, k_short, one.client);
    if (one.pieces.empty()) {
      ASSERT_FALSE(outcome.answer);
      EXPECT_EQ(outcome.answer.error().display(),
                "provider error: LLM stream timed out: no response tokens received for 35 "
                "seconds (connection stalled)");
    } else {
      ASSERT_TRUE(outcome.answer) << outcome.answer.error().display();
      EXPECT_EQ(outcome.answer->content, "Hel");
      EXPECT_EQ(outcome.answer->finish_reason, "timeout");
    }
    EXPECT_EQ(outcome.streamed, (std::vector<bool>{true}));
  }
}

TEST_F(StreamingTest, EachPieceHasItsOwnDeadline) {
  // Three pieces, each well inside the piece deadline, that together take longer than it: the
  // answer arrives whole. The margins are seconds wide, so a busy machine still meets them.
  openai::StreamTurn turn;
  for (const char* text : {"a", "b", "c"})
    turn.pieces.emplace_back(text, 2000ms);
  auto outcome = call({openai::stream(turn)}, {.open = 10s, .whole = 10s, .piece = 5s});
  ASSERT_TRUE(outcome.answer) << outcome.answer.error().display();
  EXPECT_EQ(outcome.answer->content, "abc");
  EXPECT_EQ(outcome.answer->finish_reason, "stop");
  EXPECT_GT(outcome.took, 5s);
}

// A piece is forwarded the moment it arrives, not at the end: the first piece reaches the sink
// while the server still holds the second back, which it lets go only once the test saw the first.
TEST_F(StreamingTest, APieceIsForwardedWhenItArrives) {
  struct SignallingSink final : events::EventSink {
    bool emit(std::string_view, std::string_view) override {
      std::lock_guard lock(mutex);
      ++count;
      seen.notify_all();
      return true;
    }
    bool wait_for(int wanted, std::chrono::milliseconds deadline) {
      std::unique_lock lock(mutex);
      return seen.wait_for(lock, deadline, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable seen;
    int count = 0;
  } signalling;
  openai::StreamTurn turn;
  turn.pieces = {openai::Piece("Hel"), openai::Piece("lo", 0ms, true)};
  serve({openai::stream(turn)});
  auto provider = std::make_shared<OpenAiProvider>("ollama", server->root() + "/v1");
  Result<models::ModelResponse> answer = std::unexpected(AppError::plain("not run"));
  std::thread caller([&] {
    answer = stream_model_response(hello(), provider, &signalling, "run-1",
                                   std::make_shared<CancelToken>(),
                                   {.open = 120s, .whole = 120s, .piece = 120s});
  });
  const bool first_before_second = signalling.wait_for(1, 30s);
  server->release();
  caller.join();
  EXPECT_TRUE(first_before_second);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "Hello");
  EXPECT_EQ(signalling.count, 2);
}

TEST_F(StreamingTest, AnEmptyStreamEndsWithTheProvidersAnswer) {
  // The service's closing lines without any text: the provider's final answer stands.
  auto outcome = call({openai::stream_text({}), openai::whole("unused")});
  ASSERT_TRUE(outcome.answer) << outcome.answer.error().display();
  EXPECT_EQ(outcome.answer->content, "");
  EXPECT_EQ(outcome.streamed, (std::vector<bool>{true}));
}

// A cancel wakes every wait at once: the open, a piece, the whole-answer call.
TEST_F(StreamingTest, ACancelEndsEveryWaitAtOnce) {
  auto hanging_head = openai::stream_text({"x"});
  hanging_head.head_pause = 60s;
  auto hanging_whole = openai::whole("x");
  hanging_whole.head_pause = 60s;
  auto stalled = openai::StreamTurn::held({openai::Piece("Hel")});
  struct Case {
    const char* name;
    std::vector<FakeResponse> responses;
    int pieces_out = 0;  // body chunks written before the client waits
  };
  const Case cases[] = {
      {"opening", {hanging_head}, 0},
      {"waiting for a piece", {openai::stream(stalled)}, 1},
      {"whole answer", {openai::rate_limited(), hanging_whole}, 0},
  };
  const StreamLimits patient{.open = 60s, .whole = 60s, .piece = 60s};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto cancel = std::make_shared<CancelToken>();
    serve(one.responses);
    std::thread canceller([&] {
      // Once the server has the last request (and the piece, if any, is out), cancel.
      ASSERT_TRUE(server->wait_for_requests(one.responses.size(), 60s));
      std::this_thread::sleep_for(200ms);
      cancel->cancel();
    });
    auto outcome = run(patient, {}, cancel);
    canceller.join();
    ASSERT_FALSE(outcome.answer);
    EXPECT_EQ(outcome.answer.error().kind(), ErrorKind::Cancelled);
    EXPECT_LT(outcome.took, 30s);
    // What was forwarded before the cancel is still the caller's to keep.
    std::string forwarded;
    for (const auto& delta : outcome.deltas)
      forwarded += delta;
    EXPECT_EQ(outcome.shown, forwarded);
  }
}

TEST_F(StreamingTest, WithoutEventsNothingIsEmitted) {
  server = std::make_unique<FakeModelServer>(std::vector{openai::stream_text({"Hel", "lo"})});
  auto provider = std::make_shared<OpenAiProvider>("ollama", server->root() + "/v1");
  auto answer = stream_model_response(hello(), provider, nullptr, "run-1",
                                      std::make_shared<CancelToken>(), k_short);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content, "Hello");
}

// The deadlines of a real run: silence after a piece ends the call after 35 s, not before.
TEST(StreamingRealClock, SilenceAfterTextEndsAfterThirtyFiveSeconds) {
  auto turn = openai::StreamTurn::held({openai::Piece("Hel")});
  FakeModelServer server({openai::stream(turn)});
  auto provider = std::make_shared<OpenAiProvider>("ollama", server.root() + "/v1");
  const auto start = Clock::now();
  auto answer =
      stream_model_response(hello(), provider, nullptr, "run-1", std::make_shared<CancelToken>());
  const auto took = Clock::now() - start;
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "Hel");
  EXPECT_EQ(answer->finish_reason, "timeout");
  EXPECT_GE(took, 35s);
}

}  // namespace
}  // namespace zept::runtime::execution
