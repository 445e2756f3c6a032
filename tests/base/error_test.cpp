/*
 * Pins the exact texts that errors show, since callers and users see them as one string. An
 * error's kind decides the prefix before its message, and the JSON form is that same text, quoted.
 * Path errors have wordings of their own and are turned into permission errors, which adds the
 * prefix in front.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace zept {
namespace {

TEST(AppError, DisplaysItsKindsPrefixAndSerializesAsOneString) {
  // Plain and cancelled errors carry no prefix. The last three entries show that the source of an
  // error picks its kind: a SQLite error counts as storage, a JSON error as validation and an HTTP
  // error as provider.
  const std::vector<std::pair<AppError, std::string>> cases = {
      {AppError::plain("boom"), "boom"},
      {AppError::plain(""), ""},
      {AppError::not_found("x"), "not found: x"},
      {AppError::permission_denied("x"), "permission denied: x"},
      {AppError::validation("x"), "validation error: x"},
      {AppError::provider("x"), "provider error: x"},
      {AppError::provider_rate_limited("x"), "rate limited by provider: x"},
      {AppError::provider_authentication("x"), "authentication failed: x"},
      {AppError::provider_unavailable("x"), "provider service unavailable: x"},
      {AppError::storage("x"), "storage error: x"},
      {AppError::cancelled(), "cancelled"},
      {AppError::from_sqlite_error("locked"), "storage error: locked"},
      {AppError::from_json_error("eof"), "validation error: eof"},
      {AppError::from_http_error("tls"), "provider error: tls"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
  }
  EXPECT_EQ(AppError::plain("").to_json_text(), "\"\"");
  // Quotes within the message are escaped, so the result stays one valid JSON string.
  EXPECT_EQ(AppError::not_found("a \"b\"").to_json_text(), R"("not found: a \"b\"")");
}

TEST(AppError, InternalShowsCausesOnlyInTheAlternateForm) {
  auto error = AppError::internal("outer", {"inner"});
  EXPECT_EQ(error.display(), "outer");
  EXPECT_EQ(error.display_alternate(), "outer: inner");
}

TEST(PathError, BecomesPermissionDenied) {
  EXPECT_EQ(PathError::null_byte().to_string(), "path contains null byte");
  EXPECT_EQ(PathError::traversal_rejected().to_app_error().display(),
            "permission denied: path traversal rejected");
  // The prefixes stack: "no cwd" first gets "invalid path: " from the path error and then
  // "permission denied: " from the conversion.
  EXPECT_EQ(PathError::invalid_path("no cwd").to_app_error().display(),
            "permission denied: invalid path: no cwd");
}

}  // namespace
}  // namespace zept
