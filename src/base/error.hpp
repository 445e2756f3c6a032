#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zept {

// The kinds of failure of the back end. The order is fixed: code that reacts to failures (the
// run loop's retry rules) switches on the kind, and the display prefixes follow this table.
enum class ErrorKind {
  Plain,
  NotFound,
  PermissionDenied,
  Validation,
  Provider,
  ProviderRateLimited,
  ProviderAuthentication,
  ProviderUnavailable,
  Storage,
  Cancelled,
  Internal,
};

// One failure: a kind and, for most kinds, one text. Its display text is the only form in which a
// failure reaches the front end.
class AppError {
 public:
  AppError() = default;

  static AppError plain(std::string text) { return {ErrorKind::Plain, std::move(text)}; }
  static AppError not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
  static AppError permission_denied(std::string text) {
    return {ErrorKind::PermissionDenied, std::move(text)};
  }
  static AppError validation(std::string text) { return {ErrorKind::Validation, std::move(text)}; }
  static AppError provider(std::string text) { return {ErrorKind::Provider, std::move(text)}; }
  static AppError provider_rate_limited(std::string text) {
    return {ErrorKind::ProviderRateLimited, std::move(text)};
  }
  static AppError provider_authentication(std::string text) {
    return {ErrorKind::ProviderAuthentication, std::move(text)};
  }
  static AppError provider_unavailable(std::string text) {
    return {ErrorKind::ProviderUnavailable, std::move(text)};
  }
  static AppError storage(std::string text) { return {ErrorKind::Storage, std::move(text)}; }
  static AppError cancelled() { return {ErrorKind::Cancelled, {}}; }
  // A general error: a message and the chain of its causes, outermost first.
  static AppError internal(std::string message, std::vector<std::string> causes = {});

  // Conversions of the libraries' errors. The kind depends only on where the error came from;
  // the text is the library's own message.
  static AppError from_sqlite_error(std::string message) { return storage(std::move(message)); }
  static AppError from_json_error(std::string message) { return validation(std::move(message)); }
  static AppError from_yaml_error(std::string message) { return validation(std::move(message)); }
  static AppError from_io_error(std::string message) { return plain(std::move(message)); }
  static AppError from_errno(int error_number);
  static AppError from_http_error(std::string message) { return provider(std::move(message)); }

  ErrorKind kind() const { return m_kind; }
  // The carried text (empty for Cancelled; the message for Internal).
  const std::string& text() const { return m_text; }
  const std::vector<std::string>& causes() const { return m_causes; }

  // The display text: the prefix of the kind followed by the carried text.
  std::string display() const;
  // The alternate display: for Internal, the message followed by each cause behind ": ".
  std::string display_alternate() const;
  // The JSON form: one JSON string holding the display text.
  std::string to_json_text() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

  ErrorKind m_kind = ErrorKind::Plain;
  std::string m_text;
  std::vector<std::string> m_causes;
};

// A value or the failure that took its place. It is std::expected with one addition: a Result
// may not be dropped unread, so that a failure is either handled or let go on purpose (with a
// `(void)` cast and the reason beside it).
template <class T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
 public:
  using Base = std::expected<T, AppError>;
  using Base::Base;
  Result() = default;
  Result(Base from) : Base(std::move(from)) {}
};

inline std::unexpected<AppError> fail(AppError error) {
  return std::unexpected(std::move(error));
}

// The path resolver's refusal. It reaches callers that report failures as PermissionDenied.
class PathError {
 public:
  enum class Case { NullByte, TraversalRejected, InvalidPath };

  static PathError null_byte() { return PathError(Case::NullByte, {}); }
  static PathError traversal_rejected() { return PathError(Case::TraversalRejected, {}); }
  static PathError invalid_path(std::string cause) {
    return PathError(Case::InvalidPath, std::move(cause));
  }
  // A path that was resolved and checked, and that no longer leads where it did (a link was
  // swapped in on its way since).
  static PathError changed_after_check(const std::string& path) {
    return invalid_path(path + " changed after it was checked");
  }

  Case which() const { return m_case; }
  std::string to_string() const;
  AppError to_app_error() const { return AppError::permission_denied(to_string()); }

 private:
  PathError(Case c, std::string cause) : m_case(c), m_cause(std::move(cause)) {}

  Case m_case;
  std::string m_cause;
};

}  // namespace zept

// Propagates the error of a Result expression, or yields its value (nothing, for a Result<void>).
#define ZEPT_TRY(expr)                                               \
  ({                                                                 \
    auto zept_try_result_ = (expr);                                  \
    if (!zept_try_result_) {                                         \
      return ::std::unexpected(std::move(zept_try_result_).error()); \
    }                                                                \
    std::move(zept_try_result_).value();                             \
  })
