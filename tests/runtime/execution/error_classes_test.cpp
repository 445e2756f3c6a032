/*
 * Checks how an error is sorted into the class that names its cause, first by the kind of AppError
 * and then, for provider and plain errors, by phrases found in the message. The rows form one
 * table, and the names of two classes are checked after it.
 */
#include "runtime/execution/error_classes.hpp"

#include <gtest/gtest.h>

namespace zept::runtime::execution {
namespace {

using enum ProviderErrorClass;

TEST(ClassifyProviderError, DecidesByKindThenByTheFirstContainedText) {
  // The rate limit, authentication and unavailable kinds decide alone: an unavailable error saying
  // "429" stays ServerUnavailable. Cancelled, validation, storage, not-found and internal errors
  // are FatalClient whatever they say. For the rest the order of the phrases matters, not their
  // place in the text: "500 after 429" is RateLimited because 429 is tried before 500. Matching
  // ignores case and word limits, so "5040" counts as 504.
  const struct {
    AppError error;
    ProviderErrorClass expected;
  } cases[] = {
      {AppError::provider_rate_limited("anything"), RateLimited},
      {AppError::provider_authentication(""), AuthFailure},
      {AppError::provider_unavailable("429"), ServerUnavailable},
      {AppError::provider("HTTP 504 Gateway Timeout"), ServerUnavailable},
      {AppError::provider("gAtEwAy tImEoUt"), ServerUnavailable},
      {AppError::plain("upstream said 500 after 429"), RateLimited},
      {AppError::provider("request id 5040"), ServerUnavailable},
      {AppError::provider("THE API KEY PROVIDED IS INVALID"), AuthFailure},
      {AppError::provider("invalid_api_key"), AuthFailure},
      {AppError::provider("Quota exceeded"), RateLimited},
      {AppError::provider("LLM request timed out after 60s"), TransientNetwork},
      {AppError::provider("LLM stream timed out: no response tokens received for 35 seconds "
                          "(connection stalled)"),
       TransientNetwork},
      {AppError::provider("stream timed out: no data received for 35 seconds"), TransientNetwork},
      {AppError::provider("OpenAI stream error: The server is overloaded"), ServerUnavailable},
      {AppError::provider("Anthropic stream error: overloaded_error: Overloaded"),
       ServerUnavailable},
      {AppError::provider("Google stream error: 503 UNAVAILABLE: try later"), ServerUnavailable},
      {AppError::plain("Connection reset by peer"), TransientNetwork},
      {AppError::plain("DNS lookup failed"), TransientNetwork},
      {AppError::provider("ĐÃ HẾT QUOTA"), RateLimited},
      {AppError::provider(""), FatalClient},
      {AppError::provider("model not found"), FatalClient},
      {AppError::cancelled(), FatalClient},
      {AppError::validation("429 timeout"), FatalClient},
      {AppError::storage("503"), FatalClient},
      {AppError::not_found("429"), FatalClient},
      {AppError::internal("timeout"), FatalClient},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_provider_error(c.error), c.expected) << c.error.display();
  }
  // The names are compared as exact text, so renaming an enumerator must not change them
  // unnoticed.
  EXPECT_EQ(provider_error_class_name(TransientNetwork), "TransientNetwork");
  EXPECT_EQ(provider_error_class_name(FatalClient), "FatalClient");
}

}  // namespace
}  // namespace zept::runtime::execution
