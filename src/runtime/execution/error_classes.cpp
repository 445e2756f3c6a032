/*
 * Sorts a provider failure into a small set of classes in two stages. An error kind that is
 * already specific decides alone; a general kind has its text searched for known markers, and the
 * first hit in table order wins. The classes also have fixed names, given by a separate function,
 * and nothing here keeps state.
 */
#include "runtime/execution/error_classes.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace zept::runtime::execution {

namespace {

using enum ProviderErrorClass;

// Tested in this order, the first contained text decides: the server texts come before the
// generic "timeout", and "429" before "500".
constexpr std::array<std::pair<std::string_view, ProviderErrorClass>, 23> k_markers{{
    {"429", RateLimited},
    {"rate limit", RateLimited},
    {"quota", RateLimited},
    {"401", AuthFailure},
    {"403", AuthFailure},
    {"unauthorized", AuthFailure},
    {"forbidden", AuthFailure},
    {"api key", AuthFailure},
    {"invalid_api_key", AuthFailure},
    {"500", ServerUnavailable},
    {"502", ServerUnavailable},
    {"503", ServerUnavailable},
    {"504", ServerUnavailable},
    {"service unavailable", ServerUnavailable},
    {"gateway timeout", ServerUnavailable},
    {"bad gateway", ServerUnavailable},
    {"internal server error", ServerUnavailable},
    {"overloaded", ServerUnavailable},
    {"connection reset", TransientNetwork},
    {"broken pipe", TransientNetwork},
    {"timed out", TransientNetwork},
    {"timeout", TransientNetwork},
    {"dns", TransientNetwork},
}};

}  // namespace

std::string_view provider_error_class_name(ProviderErrorClass value) {
  switch (value) {
    case RateLimited:
      return "RateLimited";
    case AuthFailure:
      return "AuthFailure";
    case ServerUnavailable:
      return "ServerUnavailable";
    case TransientNetwork:
      return "TransientNetwork";
    // Leaves the switch for the final return, which also serves a value outside the enumerators.
    case FatalClient:
      break;
  }
  return "FatalClient";
}

ProviderErrorClass classify_provider_error(const AppError& error) {
  switch (error.kind()) {
    case ErrorKind::ProviderRateLimited:
      return RateLimited;
    case ErrorKind::ProviderAuthentication:
      return AuthFailure;
    case ErrorKind::ProviderUnavailable:
      return ServerUnavailable;
    // These two kinds do not tell the cause, so the text has to.
    case ErrorKind::Plain:
    case ErrorKind::Provider:
      break;
    // The text of other kinds is not read: a "timeout" in it still gives FatalClient.
    default:
      return FatalClient;
  }
  // The carried text, without the "provider error: " prefix of the display form.
  const std::string lowered = text::to_lower_unicode(error.text());
  // The markers are lower case, hence the lowered text. "Gateway Timeout" meets "gateway timeout"
  // before "timeout" and becomes ServerUnavailable, not TransientNetwork.
  for (const auto& [marker, result] : k_markers) {
    if (lowered.find(marker) != std::string::npos)
      return result;
  }
  // An empty or unrecognised text ends here.
  return FatalClient;
}

}  // namespace zept::runtime::execution
