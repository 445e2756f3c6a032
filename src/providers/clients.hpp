#pragma once

// The model client of a resolved profile. A cloud provider's key leaves the machine only over
// TLS: its address must be https, or plain http to this machine; anything else is refused
// before a connection is made. Local providers keep their address as given.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "net/client.hpp"
#include "providers/provider.hpp"
#include "providers/resolution.hpp"

namespace zept::providers {

// Fails with Provider "refusing to send the API key of {provider id} to {host} without TLS (use
// an https address)" unless the address is https or http to a loopback host.
Result<void> check_key_transport(std::string_view provider_id, std::string_view address);

Result<std::shared_ptr<LlmProvider>> build_client(const ResolvedProvider& resolved,
                                                  http::Limits limits = {});

}  // namespace zept::providers
