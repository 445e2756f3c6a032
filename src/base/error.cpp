/*
 * Turns failures into the strings that callers see. The kind picks the prefix in display(), and
 * the JSON form quotes that result. The alternate form differs from it only for Internal errors,
 * whose causes it adds.
 */
#include "base/error.hpp"

#include <cstring>

#include "base/json.hpp"

namespace zept {

AppError AppError::internal(std::string message, std::vector<std::string> causes) {
  AppError error(ErrorKind::Internal, std::move(message));
  error.m_causes = std::move(causes);
  return error;
}

// strerror may reuse its buffer on a later call, so the text is copied into the error at once.
AppError AppError::from_errno(int error_number) {
  return plain(std::strerror(error_number));
}

std::string AppError::display() const {
  switch (m_kind) {
    case ErrorKind::Plain:
      return m_text;
    case ErrorKind::NotFound:
      return "not found: " + m_text;
    case ErrorKind::PermissionDenied:
      return "permission denied: " + m_text;
    case ErrorKind::Validation:
      return "validation error: " + m_text;
    case ErrorKind::Provider:
      return "provider error: " + m_text;
    case ErrorKind::ProviderRateLimited:
      return "rate limited by provider: " + m_text;
    case ErrorKind::ProviderAuthentication:
      return "authentication failed: " + m_text;
    case ErrorKind::ProviderUnavailable:
      return "provider service unavailable: " + m_text;
    case ErrorKind::Storage:
      return "storage error: " + m_text;
    case ErrorKind::Cancelled:
      return "cancelled";
    // The causes are left out here, and so from the JSON form too.
    case ErrorKind::Internal:
      return m_text;
  }
  return m_text;
}

std::string AppError::display_alternate() const {
  if (m_kind != ErrorKind::Internal) {
    return display();
  }
  // Message "a" with causes "b" and "c" gives "a: b: c"; without causes it equals display().
  std::string out = m_text;
  for (const auto& cause : m_causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string AppError::to_json_text() const {
  return json::quote(display());
}

std::string PathError::to_string() const {
  switch (m_case) {
    case Case::NullByte:
      return "path contains null byte";
    case Case::TraversalRejected:
      return "path traversal rejected";
    case Case::InvalidPath:
      return "invalid path: " + m_cause;
  }
  // Reached only if m_case holds none of the enumerators.
  return {};
}

}  // namespace zept
