/*
 * Turns an HTTP answer from a model server into what the caller needs: a parsed JSON value, or a
 * provider error that joins a prefix, the status text and the best message the body offers.
 * Nothing here checks whether the status means success; the caller picks `parse_body` or
 * `status_error`.
 */
#include "net/status.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/http_status.hpp"

namespace zept::net {

std::string status_text(long status) {
  auto phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::string server_message(const std::string& body) {
  auto value = json::parse_text(body, json::ParseOptions{.refuse_duplicates = false});
  if (!value)
    return body;
  const json::Value* error = json::find_member(*value, "error");
  const json::Value* message =
      error != nullptr ? json::find_string_member(*error, "message") : nullptr;
  if (message == nullptr && error != nullptr && error->is_string())
    message = error;
  if (message == nullptr)
    message = json::find_string_member(*value, "message");
  // An empty message counts as none, so `{"error": {"message": ""}}` gives the whole body back
  // rather than an error text that ends in nothing.
  if (message == nullptr || message->get_ref<const std::string&>().empty())
    return body;
  return message->get<std::string>();
}

AppError status_error(std::string_view prefix, long status, const std::string& body) {
  return AppError::provider(
      fmt::format("{} {}: {}", prefix, status_text(status), server_message(body)));
}

Result<json::Value> parse_body(const std::string& body) {
  // Answers may repeat a member; the last one counts.
  auto value = json::parse_text(body, json::ParseOptions{.refuse_duplicates = false});
  if (!value) {
    return fail(AppError::from_http_error("error decoding response body: " + value.error().text()));
  }
  return std::move(*value);
}

}  // namespace zept::net
