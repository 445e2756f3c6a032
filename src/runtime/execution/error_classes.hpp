#pragma once

// What a failed model call means for the run: wait and try the same model again, or give up on
// it and fall back to another profile. Providers report failures as dedicated kinds or as texts
// that carry a status code or a transport message; both reduce to one of five classes.

#include <string_view>

#include "base/error.hpp"

namespace zept::runtime::execution {

enum class ProviderErrorClass {
  RateLimited,
  AuthFailure,
  ServerUnavailable,
  TransientNetwork,
  FatalClient,
};

// The class's name, as log records write it.
std::string_view provider_error_class_name(ProviderErrorClass value);

ProviderErrorClass classify_provider_error(const AppError& error);

}  // namespace zept::runtime::execution
